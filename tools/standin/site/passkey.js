// The site's passkey calls: navigator.credentials.create and .get, started by
// the page's buttons or by window.passkey.create() / .get(). Each outcome is
// shown on the page and recorded in the page log as
//   {"event": "passkey", "op": "create"|"get", "outcome": "asked"|"resolved"|"rejected",
//    "name": error name, "message": error text}
// and the last one is kept in window.passkey.last.
(function () {
  'use strict';

  var params = new URLSearchParams(location.search);
  var timeout = Number(params.get('timeout')) || 60000;

  function bytes(text) { return new TextEncoder().encode(text); }

  function report(entry) {
    entry.event = 'passkey';
    entry.time = Date.now();
    window.passkey.last = entry;
    document.getElementById('passkey-out').textContent += JSON.stringify(entry) + '\n';
    return fetch('/_ctl/page-log', { method: 'POST', headers: { 'Content-Type': 'application/json' },
                                     body: JSON.stringify(entry) }).catch(function () {}).then(function () { return entry; });
  }

  function options(op) {
    var challenge = crypto.getRandomValues(new Uint8Array(32));
    if (op === 'create') {
      var user = 'u7@quenlora.test';
      return {
        challenge: challenge,
        rp: { name: 'Quenlora stand-in', id: location.hostname },
        user: { id: bytes(user), name: user, displayName: user },
        pubKeyCredParams: [{ type: 'public-key', alg: -7 }, { type: 'public-key', alg: -257 }],
        authenticatorSelection: { residentKey: 'preferred', userVerification: 'discouraged' },
        timeout: timeout,
        attestation: 'none'
      };
    }
    return { challenge: challenge, rpId: location.hostname, timeout: timeout, userVerification: 'discouraged' };
  }

  function run(op) {
    report({ op: op, outcome: 'asked' });
    return navigator.credentials[op]({ publicKey: options(op) }).then(function (credential) {
      return report({ op: op, outcome: 'resolved', type: credential && credential.type });
    }, function (error) {
      return report({ op: op, outcome: 'rejected', name: error.name, message: String(error.message) });
    });
  }

  window.passkey = {
    last: null,
    create: function () { return run('create'); },
    get: function () { return run('get'); }
  };
  document.getElementById('passkey-create').addEventListener('click', function () { window.passkey.create(); });
  document.getElementById('passkey-get').addEventListener('click', function () { window.passkey.get(); });
})();
