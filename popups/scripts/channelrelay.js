// The program's world. The real transport lives here only, and so does
// what the program learns of the document: its creation (own or not, with a
// number that orders it among the frame's documents), its join, its leaving.
// In an own document the relay hands the stand-in one end of a message
// channel, tagged with the key, through the document's own window; from then
// on the two talk over that channel, which no page script holds. In any other
// document nothing is handed over and whatever comes is dropped. What a page
// script sends to the gate itself is dropped too: only the relay speaks for
// the document.
var transport = window.qt && window.qt.webChannelTransport;
if (!transport) return;
transport.onmessage = function () {};
var own = isOwnDocument(window.location);
var key = config.key, gate = config.gate, methods = config.methods, callId = 'gate-' + key;
// A later document of the frame is created later: its creation time
// orders it after the ones before, whichever process runs it.
function now() { return performance.timeOrigin + performance.now(); }
var number = now(), joined = false, leaving = null;
function tell(method, args) {
  transport.send(JSON.stringify({ type: 6, object: gate, method: methods[method], args: args, id: callId }));
}
function hears() { return joined && leaving === null; }
// The program asks after a load has ended. A navigation this document
// began towards the address whose load ended has not replaced it.
window.__channelDocument = function (finished) {
  if (leaving !== null && finished === leaving) leaving = null;
  return { number: number, own: own, joined: hears() };
};
var navigation = window.navigation;
if (navigation && typeof navigation.addEventListener === 'function') {
  // Fired as the document itself (a script, a link) begins to navigate,
  // before anything is sent: from here on it may be gone any moment.
  navigation.addEventListener('navigate', function (event) {
    var to = event.destination;
    if (!to || to.sameDocument || event.hashChange) return;
    if (event.downloadRequest !== null && event.downloadRequest !== undefined) return;
    var was = hears();
    leaving = String(to.url);
    if (was) tell('leaving', [number]);
  });
  navigation.addEventListener('navigateerror', function () {
    if (leaving === null) return;
    leaving = null;
    if (joined) tell('joined', [number]);
  });
}
// Shown again from the history cache: it is the newest document again.
window.addEventListener('pageshow', function (event) {
  if (!event.persisted) return;
  number = now();
  leaving = null;
  tell('created', [number, own]);
  if (hears()) tell('joined', [number]);
});
tell('created', [number, own]);
if (!own) return;
var pipe = new MessageChannel(), port = pipe.port1;
transport.onmessage = function (message) {
  var data = message && message.data;
  if (typeof data !== 'string') return;
  if (data.indexOf(callId) >= 0) {
    try { if (JSON.parse(data).id === callId) return; } catch (e) {}
  }
  port.postMessage(data);
};
port.onmessage = function (event) {
  var data = event.data, message;
  if (typeof data !== 'string') return;
  try { message = JSON.parse(data); } catch (e) { return; }
  if (!message || message.object === gate) return;
  transport.send(data);
  // The client's first idle comes after its start and its signal
  // connections: the document hears what is said from now on.
  if (joined || message.type !== 4) return;
  joined = true;
  if (hears()) tell('joined', [number]);
};
var web = /^https?:$/.test(window.location.protocol);
window.postMessage({ channelKey: key }, web ? window.location.origin : '*', [pipe.port2]);
