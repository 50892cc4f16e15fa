// The page's world: a stand-in for the transport, with send and onmessage
// as qwebchannel.js uses them, in own documents only. What is sent before
// the relay's end arrives waits for it.
if (!isOwnDocument(window.location)) return;
var key = config.key, port = null, waiting = [];
var transport = {
  send: function (data) {
    data = String(data);
    if (port) port.postMessage(data); else waiting.push(data);
  },
  onmessage: null
};
function take(event) {
  var data = event.data;
  if (port || event.source !== window || !data || data.channelKey !== key || !event.ports || event.ports.length !== 1)
    return;
  if (/^https?:$/.test(window.location.protocol) && event.origin !== window.location.origin) return;
  event.stopImmediatePropagation();
  window.removeEventListener('message', take, true);
  port = event.ports[0];
  port.onmessage = function (message) {
    var data = message.data;
    // The relay's mark: everything before it has been handed to the page.
    if (data && typeof data === 'object') {
      if (typeof data.channelEcho === 'number') port.postMessage({ channelEcho: data.channelEcho });
      return;
    }
    if (typeof transport.onmessage === 'function') transport.onmessage({ data: data });
  };
  waiting.splice(0).forEach(function (data) { port.postMessage(data); });
}
window.addEventListener('message', take, true);
window.qt = { webChannelTransport: transport };
