// Served with the scenario "site_sweep" ahead of it, as the first script of
// the page: tries every message the test listed on the client's web-channel
// transport, from the document's first moment to its last, whenever the
// document finds one. Every answer, signal or property update that comes
// back is reported ("sweep-reached"), and so is the first sight of a
// transport ("sweep-transport").
(function (config) {
  'use strict';
  if (!config || !config.messages || !config.messages.length) return;
  var origin = location.origin;
  var firstId = 1000000000;
  var nextId = firstId;
  var reports = 0;
  var listener = null;
  var seen = false;

  function post(entry) {
    if (entry.event === 'sweep-reached' && ++reports > 50) return;
    entry.time = Date.now();
    entry.origin = origin;
    fetch('/_ctl/page-log', { method: 'POST', headers: { 'Content-Type': 'application/json' },
                              body: JSON.stringify(entry), keepalive: true }).catch(function () {});
  }

  // "@origin" anywhere in a message stands for the sending document.
  function fill(value) {
    if (value === '@origin') return origin;
    if (Array.isArray(value)) return value.map(fill);
    return value;
  }

  function listen(transport) {
    if (listener && transport.onmessage === listener) return;
    var previous = transport.onmessage;
    listener = function (message) {
      var data = null;
      try { data = JSON.parse(message.data); } catch (e) { /* not ours to judge */ }
      if (data && (data.type === 1 || data.type === 2 || (data.type === 10 && data.id >= firstId)))
        post({ event: 'sweep-reached', message: data });
      if (typeof previous === 'function') previous.call(transport, message);
    };
    transport.onmessage = listener;
  }

  function round() {
    var transport = window.qt && window.qt.webChannelTransport;
    if (transport) {
      if (!seen) { seen = true; post({ event: 'sweep-transport' }); }
      listen(transport);
      config.messages.forEach(function (m) {
        var message = {};
        Object.keys(m).forEach(function (k) { message[k] = fill(m[k]); });
        message.id = nextId++;
        try { transport.send(JSON.stringify(message)); } catch (e) { /* gone with the document */ }
      });
    }
    setTimeout(round, 0);
  }

  post({ event: 'sweep-started' });
  round();
})
