// The program's world. The real transport lives here only. In an own
// document the relay hands the stand-in one end of a message channel,
// tagged with the key, through the document's own window; from then on the
// two talk over that channel, which no page script holds. In any other
// document nothing is handed over and whatever comes is dropped. What a page
// script sends to the gate itself is dropped too: only the relay speaks for
// the document.
//
// The document answers for itself when the program asks (__channelDocument):
// who it is (an identity, no order), whether it is of the page's own, whether
// it hears. What it tells the program unasked is only a prompt to ask, a few
// times a second at most, and only on the engine's own events: any script of
// the document can dispatch a pageshow or a navigate event of its own.
var transport = window.qt && window.qt.webChannelTransport;
if (!transport) return;
transport.onmessage = function () {};
var own = isOwnDocument(window.location);
var key = config.key, gate = config.gate, methods = config.methods, callId = 'gate-' + key;
var id = (function () {
  var words = new Uint32Array(4);
  crypto.getRandomValues(words);
  return Array.prototype.map.call(words, function (w) { return w.toString(16); }).join('-');
})();
var joined = false, leaving = false;

function send(method, args) {
  transport.send(JSON.stringify({ type: 6, object: gate, method: methods[method], args: args, id: callId }));
}
// At most config.reportsPerSecond reports in any second; what comes past
// that is said once when the second is over, the leaving first.
var sentAt = [], owed = null, owedTimer = 0;
function tell(method) {
  var now = performance.now();
  while (sentAt.length && now - sentAt[0] >= 1000) sentAt.shift();
  if (sentAt.length < config.reportsPerSecond && owed === null) {
    sentAt.push(now);
    send(method, [id]);
    return;
  }
  if (owed !== 'leaving') owed = method;
  if (owedTimer) return;
  owedTimer = setTimeout(function () {
    owedTimer = 0;
    var method = owed;
    owed = null;
    if (method !== null) tell(method);
  }, sentAt.length ? Math.max(0, 1000 - (now - sentAt[0])) : 0);
}

// The program's question. settled: the engine has no load under way and
// none began a moment ago, so a navigation this document began and that has
// not replaced it was cancelled, refused, answered with nothing or stayed in
// the document. The document then hears again; the mark stays, so that a
// later question asked during a load finds it on its way out again.
window.__channelDocument = function (settled) {
  var away = leaving && settled !== true;
  return { id: id, own: own, joined: joined && !away, leaving: away };
};

var navigation = window.navigation;
if (navigation && typeof navigation.addEventListener === 'function') {
  // Fired as the document itself (a script, a link) begins to navigate,
  // before anything is sent: from here on it may be gone any moment.
  navigation.addEventListener('navigate', function (event) {
    if (!event.isTrusted) return;
    var to = event.destination;
    if (!to || to.sameDocument || event.hashChange) return;
    if (event.downloadRequest !== null && event.downloadRequest !== undefined) return;
    leaving = true;
    tell('leaving');
  });
  // Whatever became of a navigation this document began, the program asks
  // again. A route within the document (the site's #/… links) changes
  // nothing the program needs to know: told, it would only spend the few
  // reports a second that the join needs.
  var settle = function (event) { if (event.isTrusted && leaving) tell('changed'); };
  navigation.addEventListener('navigateerror', settle);
  navigation.addEventListener('navigatesuccess', settle);
}
// Shown again from the history cache.
window.addEventListener('pageshow', function (event) {
  if (event.isTrusted && event.persisted) tell('changed');
});
tell('changed');
if (!own) return;

var pipe = new MessageChannel(), port = pipe.port1;
var gateText = JSON.stringify(gate);
transport.onmessage = function (message) {
  var data = message && message.data;
  if (typeof data !== 'string') return;
  if (data.indexOf(callId) >= 0 || data.indexOf(gateText) >= 0) {
    var parsed = null;
    try { parsed = JSON.parse(data); } catch (e) {}
    if (parsed && parsed.id === callId) return;
    if (parsed && parsed.object === gate) {
      // A delivery mark behind what was delivered: the stand-in hands it
      // back once the page has been given everything before it.
      if (parsed.type === 1 && parsed.signal === config.deliveryMark && parsed.args && parsed.args[0] === id)
        port.postMessage({ channelEcho: Number(parsed.args[1]) });
      return;
    }
  }
  port.postMessage(data);
};
port.onmessage = function (event) {
  var data = event.data, message;
  if (data && typeof data === 'object' && typeof data.channelEcho === 'number') {
    send('confirmed', [id, data.channelEcho]);
    return;
  }
  if (typeof data !== 'string') return;
  try { message = JSON.parse(data); } catch (e) { return; }
  if (!message || message.object === gate) return;
  transport.send(data);
  // The client's first idle comes after its start and its signal
  // connections: the document hears what is said from now on.
  if (joined || message.type !== 4) return;
  joined = true;
  // The marks behind deliveries come to this document from now on.
  transport.send(JSON.stringify({ type: 7, object: gate, signal: config.deliveryMark }));
  tell('changed');
};
var web = /^https?:$/.test(window.location.protocol);
window.postMessage({ channelKey: key }, web ? window.location.origin : '*', [pipe.port2]);
