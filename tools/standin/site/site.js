// The stand-in site's script: joins the client's web channel, talks to
// "CoreId" (and "bridge" when the client publishes one) as the service's own
// site does, and reports everything it receives to the stand-in so tests can
// read what the page saw (GET /_ctl/page-log).
(function () {
  'use strict';

  // The service sends a file scrambled when its fid starts with "enc"
  // (cloud/get_video_url): the one card that says so plays that way.
  var DEMO_FILES = [
    { fid: '1001', name: 'Big Buck Sample 1080p.mp4', size: 734003200, btih: 'A1B2C3D4E5F60718293A4B5C6D7E8F9012345678' },
    { fid: '1002', name: '山水 纪录片 第1集.mkv', size: 1288490188, btih: 'B2C3D4E5F60718293A4B5C6D7E8F901234567890' },
    { fid: 'enc1003', name: 'Ocean Drift (scrambled).mp4', size: 52428800, btih: 'C3D4E5F60718293A4B5C6D7E8F90123456789012' },
    { fid: '1004', name: 'Concert Live 2025.mp4', size: 2147483648, btih: 'D4E5F60718293A4B5C6D7E8F9012345678901234' }
  ];

  var state = {
    channel: null,
    core: null,
    bridge: null,
    user: JSON.parse(localStorage.getItem('quenlora.user') || 'null'),
    logQueue: Promise.resolve()
  };

  function $(id) { return document.getElementById(id); }

  // -- reporting to the stand-in -------------------------------------------
  function report(entry) {
    entry.time = Date.now();
    entry.route = location.hash;
    var body = JSON.stringify(entry);
    // One post after the other, so the record keeps the page's order.
    state.logQueue = state.logQueue.then(function () {
      return fetch('/_ctl/page-log', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: body })
        .catch(function () {});
    });
    return entry;
  }

  function activity(title, detail) {
    var li = document.createElement('li');
    var b = document.createElement('b');
    b.textContent = title;
    li.appendChild(b);
    if (detail !== undefined) li.appendChild(document.createTextNode(' ' + short(detail)));
    var list = $('activity');
    list.insertBefore(li, list.firstChild);
    while (list.children.length > 80) list.removeChild(list.lastChild);
  }

  function short(value) {
    var text = typeof value === 'string' ? value : JSON.stringify(value);
    return text && text.length > 240 ? text.slice(0, 240) + '…' : text;
  }

  function toast(text) {
    var t = $('toast');
    t.textContent = text;
    t.classList.remove('hidden');
    clearTimeout(toast.timer);
    toast.timer = setTimeout(function () { t.classList.add('hidden'); }, 3500);
  }

  // -- the channel ----------------------------------------------------------
  function objectOf(name) {
    if (!state.channel) return null;
    return state.channel.objects[name] || null;
  }

  // Calls a slot of a channel object; resolves with its result.
  function call(objectName, method, args) {
    return new Promise(function (resolve, reject) {
      var obj = objectOf(objectName);
      if (!obj || typeof obj[method] !== 'function') {
        reject(new Error('no ' + objectName + '.' + method));
        return;
      }
      obj[method].apply(obj, (args || []).concat([function (result) { resolve(result); }]));
    }).then(function (result) {
      report({ event: 'call', object: objectName, method: method, args: args || [], result: result === undefined ? null : result });
      return result;
    }, function (error) {
      report({ event: 'call-failed', object: objectName, method: method, args: args || [], error: String(error.message || error) });
      throw error;
    });
  }

  // Every signal of a channel object, whatever its name.
  function listenToAll(objectName, obj) {
    Object.keys(obj).forEach(function (name) {
      var member;
      try { member = obj[name]; } catch (e) { return; }
      // Each signal is listed by name and by signature; one listener is enough.
      if (!member || typeof member.connect !== 'function' || name === 'destroyed' || name.indexOf('(') >= 0) return;
      member.connect(function () {
        var args = Array.prototype.slice.call(arguments);
        report({ event: 'signal', source: objectName, signal: name, args: args });
        activity(objectName + '.' + name, args.length ? args : '');
        onSignal(objectName, name, args);
      });
    });
  }

  function onSignal(objectName, name, args) {
    if (objectName === 'CoreId' && name === 'toTarnovelleInfo') toast('收到链接 · link received: ' + short(args[0]));
    else if (objectName === 'CoreId' && name === 'toWebString') toast('客户端消息 · ' + short(args[0]));
    else if (objectName === 'CoreId' && name === 'toMagnetFile') toast('收到文件 · file received (' + (args[0] || '').length + ' Base64 characters)');
    else if (objectName === 'bridge' && (name === 'jump_downloading' || name === 'jump_downloaded')) location.hash = '#/trans';
    else if (objectName === 'bridge' && name === 'list_change' && routeName() === '/trans') refreshDownloads();
  }

  var PROPERTIES = ['value', 'channel', 'versioncode', 'device_id', 'device_type', 'os_version'];

  function readProperties() {
    var core = state.core, values = {};
    PROPERTIES.forEach(function (name) { values[name] = core[name]; });
    report({ event: 'properties', object: 'CoreId', values: values });
    var table = $('props');
    table.innerHTML = '';
    PROPERTIES.forEach(function (name) {
      var row = table.insertRow();
      row.insertCell().textContent = name;
      row.insertCell().textContent = JSON.stringify(values[name]);
    });
    return values;
  }

  function joinChannel() {
    if (typeof QWebChannel === 'undefined' || typeof qt === 'undefined' || !qt.webChannelTransport) {
      $('channel-state').textContent = 'no client';
      report({ event: 'no-channel' });
      if (!location.hash) location.hash = '#/index';
      return;
    }
    // For the start-up bench: when the navigation began and when the page
    // asked for the channel, in milliseconds since the epoch.
    var timing = { navigation: performance.timeOrigin, asked: performance.timeOrigin + performance.now() };
    new QWebChannel(qt.webChannelTransport, function (channel) {
      // ?leave=URL: the document goes there from its channel's start.
      var leave = new URLSearchParams(location.search).get('leave');
      if (leave) {
        report({ event: 'leaving-from-init', to: leave });
        location.href = leave;
        return;
      }
      state.channel = channel;
      state.core = channel.objects.CoreId || null;
      state.bridge = channel.objects.bridge || null;
      report({ event: 'channel', objects: Object.keys(channel.objects), timing: timing });
      $('channel-state').textContent = 'connected';
      $('channel-state').classList.add('ok');
      if (state.core) {
        listenToAll('CoreId', state.core);
        readProperties();
        call('CoreId', 'is_first_login').then(function (first) {
          if (first) toast('欢迎使用奎诺拉 · Welcome to Quenlora');
        });
      }
      if (state.bridge) listenToAll('bridge', state.bridge);
      if (state.user) announceUser();
      // Like the service's site, the page moves to its index route once it is
      // set up: after a round trip, so the client already hears our signals.
      var ready = state.core ? call('CoreId', 'qt_log', ['site page ready at ' + location.href]).catch(function () {})
                             : Promise.resolve();
      if (location.hash) onRoute();
      else ready.then(function () { if (!location.hash) location.hash = '#/index'; });
      autorun();
      pollCommands();
    });
  }

  // Steps the test asked for through the stand-in's scenario "site_autorun".
  function autorun() {
    fetch('/_ctl/page-autorun').then(function (r) { return r.json(); }).then(function (config) {
      return runActions((config && config.actions) || []);
    }).catch(function (e) { report({ event: 'autorun-failed', error: String(e) }); });
  }

  function runActions(actions) {
    return actions.reduce(function (done, action) {
      return done.then(function () {
        if (action.wait) return new Promise(function (r) { setTimeout(r, action.wait); });
        if (action.route) { location.hash = action.route; return null; }
        // A raw web-channel message, past the channel's script.
        if (action.raw) { qt.webChannelTransport.send(JSON.stringify(action.raw)); return null; }
        // The document sends the view elsewhere itself.
        if (action.go) { location.href = action.go; return null; }
        // A link of the page, followed as a click on it.
        if (action.link) { followLink(action.link); return null; }
        if (action.frame) { addFrame(action.frame); return null; }
        if (action.open) { window.open(action.open, '_blank'); return null; }
        // The page's own hold on its next navigation, e.g. {"trap": "cancel-navigation"}.
        if (action.trap) { setTrap(action.trap, action); return null; }
        if (action.read) return report({ event: 'read', object: action.object || 'CoreId', name: action.read,
                                          value: objectOf(action.object || 'CoreId')[action.read] });
        // A window.quenlora function, e.g. {"hook": "play", "args": ["1003"]}.
        if (action.hook) return Promise.resolve().then(function () {
          return window.quenlora[action.hook].apply(null, action.args || []);
        }).catch(function (e) { report({ event: 'hook-failed', hook: action.hook, error: String(e) }); });
        // Tells the test how far the page got.
        if (action.mark !== undefined) return report({ event: 'mark', name: action.mark });
        // Calls without waiting for answers, as long as the document lives.
        if (action.loop) { startLoop(action.loop); return null; }
        return call(action.object || 'CoreId', action.method, action.args || []).catch(function () {});
      });
    }, Promise.resolve()).then(function () { report({ event: 'autorun-done' }); });
  }

  function startLoop(step) {
    var obj = objectOf(step.object || 'CoreId');
    if (!obj || typeof obj[step.method] !== 'function') return;
    report({ event: 'loop-started', method: step.method });
    setInterval(function () {
      for (var i = 0; i < 20; ++i) obj[step.method].apply(obj, step.args || []);
    }, 0);
  }

  function followLink(href) {
    var a = document.createElement('a');
    a.href = href;
    a.textContent = href;
    document.body.appendChild(a);
    a.click();
  }

  // What a page may do to a navigation it begins, once each: cancel it in
  // its navigate handler, ask the user in the leave dialog, or turn it into
  // a route of the same document (Navigation API); or forge the events the
  // engine fires about navigations, as any script can.
  function setTrap(kind, action) {
    var nav = window.navigation;
    if (kind === 'cancel-navigation' && nav) {
      nav.addEventListener('navigate', function cancel(event) {
        if (event.destination.sameDocument) return;
        nav.removeEventListener('navigate', cancel);
        event.preventDefault();
        report({ event: 'navigation-cancelled' });
      });
    } else if (kind === 'leave-dialog') {
      window.addEventListener('beforeunload', function ask(event) {
        window.removeEventListener('beforeunload', ask);
        event.preventDefault();
        event.returnValue = '';
      });
    } else if (kind === 'route') {
      if (!nav || typeof NavigateEvent === 'undefined' || typeof NavigateEvent.prototype.intercept !== 'function') {
        report({ event: 'no-route-api' });
        return;
      }
      nav.addEventListener('navigate', function route(event) {
        if (!event.canIntercept || event.destination.url.indexOf('/route/') < 0) return;
        nav.removeEventListener('navigate', route);
        event.intercept({ handler: function () { report({ event: 'routed' }); return Promise.resolve(); } });
      });
      report({ event: 'route-ready' });
    } else if (kind === 'forge') {
      forgeEvents(action.seconds || 3, action.count || 200);
    }
  }

  function forgeEvents(seconds, count) {
    var until = Date.now() + seconds * 1000;
    var timer = setInterval(function () {
      for (var i = 0; i < count; ++i) {
        if (i % 3 === 0) window.dispatchEvent(new PageTransitionEvent('pageshow', { persisted: true }));
        else if (window.navigation) window.navigation.dispatchEvent(new Event(i % 3 === 1 ? 'navigate' : 'navigateerror'));
      }
      if (Date.now() >= until) { clearInterval(timer); report({ event: 'forged' }); }
    }, 100);
  }

  // A hidden frame: a navigation of a sub-frame.
  function addFrame(src) {
    var frame = document.createElement('iframe');
    frame.style.display = 'none';
    frame.src = src;
    document.body.appendChild(frame);
  }

  // Steps a test queues while the page is up (POST /_ctl/page-commands).
  function pollCommands() {
    fetch('/_ctl/page-commands').then(function (r) { return r.json(); }).then(function (queued) {
      var actions = (queued && queued.actions) || [];
      return actions.length ? runActions(actions) : null;
    }).catch(function () {}).then(function () { setTimeout(pollCommands, 250); });
  }

  // -- the user -------------------------------------------------------------
  function sendToClient(message) {
    var text = typeof message === 'string' ? message : JSON.stringify(message);
    activity('→ on_toQtString', text);
    return call('CoreId', 'on_toQtString', [text]);
  }

  function announceUser() {
    var u = state.user;
    $('user-name').textContent = 'UID ' + u.uid;
    $('btn-login').classList.add('hidden');
    $('btn-logout').classList.remove('hidden');
    sendToClient({ type: 'user_status', uid: u.uid, token: u.token });
    if (state.bridge && typeof state.bridge.log_status === 'function') call('bridge', 'log_status', [true]);
    return call('CoreId', 'checkHistoryInitialized', [u.uid]).then(function (initialized) {
      if (!initialized) return call('CoreId', 'initializeHistory', [u.uid, []]);
    }).then(showHistory);
  }

  function signIn(uid, token, phone) {
    state.user = { uid: String(uid), token: String(token), phone: String(phone || '') };
    localStorage.setItem('quenlora.user', JSON.stringify(state.user));
    report({ event: 'sign-in', uid: state.user.uid });
    var p = announceUser();
    location.hash = '#/index';
    return p;
  }

  function signOut() {
    report({ event: 'sign-out' });
    if (state.bridge && typeof state.bridge.msg_logout === 'function') call('bridge', 'msg_logout');
    if (state.bridge && typeof state.bridge.log_status === 'function') call('bridge', 'log_status', [false]);
    state.user = null;
    localStorage.removeItem('quenlora.user');
    $('user-name').textContent = '未登录 · not signed in';
    $('btn-login').classList.remove('hidden');
    $('btn-logout').classList.add('hidden');
    showHistory();
  }

  function requireUser() {
    if (state.user) return true;
    toast('请先登录 · please sign in first');
    location.hash = '#/login';
    return false;
  }

  // -- files ----------------------------------------------------------------
  function magnetMessage(file, isPlay) {
    var u = state.user;
    var params = [
      ['token', u.token], ['fid', file.fid], ['phone', u.phone || ''], ['uid', u.uid],
      ['filename', file.name], ['btih', file.btih], ['filesize', String(file.size)]
    ].map(function (p) { return p[0] + '=' + encodeURIComponent(p[1]); }).join('&');
    return { type: 'magnet_file', path: '/demo', isPlay: isPlay, params: params };
  }

  // A demo file's fid, or a file of its own: {fid, name, size, btih}.
  function play(file) {
    if (!requireUser()) return Promise.resolve();
    return sendToClient(magnetMessage(fileOf(file), true));
  }

  function download(file) {
    if (!requireUser()) return Promise.resolve();
    return sendToClient(magnetMessage(fileOf(file), false));
  }

  function fileOf(file) {
    if (file && typeof file === 'object') return file;
    return DEMO_FILES.filter(function (f) { return f.fid === String(file); })[0] || DEMO_FILES[0];
  }

  // A file named by its address, as the site sends it for plain links.
  function playDirect(url, isPlay, fid, size) {
    var name = decodeURIComponent(String(url).split('/').pop() || 'video.mp4');
    return sendToClient({ url: url, filename: encodeURIComponent(name), fid: fid === undefined ? 42 : fid,
                          filesize: size || 0, isPlay: isPlay !== false, path: '' });
  }

  function sizeText(bytes) {
    var units = ['B', 'KB', 'MB', 'GB'], i = 0;
    while (bytes >= 1024 && i < units.length - 1) { bytes /= 1024; i++; }
    return bytes.toFixed(i ? 1 : 0) + ' ' + units[i];
  }

  function renderFiles() {
    var grid = $('files');
    grid.innerHTML = '';
    DEMO_FILES.forEach(function (f) {
      var card = document.createElement('div');
      card.className = 'card';
      card.innerHTML = '<div class="thumb">▶</div><div class="name"></div><div class="meta"></div>' +
        '<div class="row"><button data-act="play">播放 Play</button>' +
        '<button class="ghost" data-act="download">下载 Download</button></div>';
      card.querySelector('.name').textContent = f.name;
      card.querySelector('.meta').textContent = sizeText(f.size) + ' · fid ' + f.fid;
      card.querySelector('[data-act=play]').onclick = function () { play(f.fid); };
      card.querySelector('[data-act=download]').onclick = function () { download(f.fid); };
      grid.appendChild(card);
    });
  }

  // -- history --------------------------------------------------------------
  function showHistory() {
    var list = $('history');
    list.innerHTML = '';
    $('history-owner').textContent = state.user ? '(UID ' + state.user.uid + ')' : '';
    if (!state.user || !state.core) return Promise.resolve();
    return call('CoreId', 'getHistory', [state.user.uid]).then(function (items) {
      list.innerHTML = '';
      (items || []).slice(0, 20).forEach(function (item) {
        var li = document.createElement('li');
        li.innerHTML = '<span class="when"></span><span class="label"></span><button class="ghost">删除</button>';
        li.querySelector('.when').textContent = item.create_time || '';
        li.querySelector('.label').textContent = (item.label || '') + '  ' + (item.url || '');
        li.querySelector('button').onclick = function () {
          call('CoreId', 'deleteHistoryItem', [state.user.uid, String(item.history_id)]).then(showHistory);
        };
        list.appendChild(li);
      });
    });
  }

  function recordVisit() {
    if (!state.user || !state.core) return Promise.resolve();
    var title = document.title + ' · ' + (routeName() || '/index');
    return call('CoreId', 'addHistoryItem',
                [state.user.uid, title, location.href, '/qt170/favicon.svg', routeName() === '/index' ? 1 : 0]);
  }

  // -- downloads ------------------------------------------------------------
  function refreshDownloads() {
    var box = $('trans-state');
    if (!state.bridge) { box.textContent = 'No "bridge" object on this channel yet.'; return; }
    var names = Object.keys(state.bridge).filter(function (k) { return typeof state.bridge[k] === 'function'; });
    box.textContent = '"bridge" is here. Its calls: ' + names.join(', ');
    if (typeof state.bridge.update_ui === 'function') call('bridge', 'update_ui').catch(function () {});
  }

  // -- routes ---------------------------------------------------------------
  function routeName() {
    var h = location.hash.replace(/^#/, '');
    return h.split('?')[0] || '';
  }

  function onRoute() {
    var r = routeName();
    if (!r) { location.hash = '#/index'; return; }
    var view = r.indexOf('/login') >= 0 ? 'login'
             : r.indexOf('/trans') === 0 ? 'trans'
             : r.indexOf('/usercneter') === 0 ? 'usercneter' : 'index';
    ['index', 'trans', 'usercneter', 'login'].forEach(function (v) {
      $('view-' + v).classList.toggle('hidden', v !== view);
    });
    document.querySelectorAll('nav a').forEach(function (a) {
      a.classList.toggle('active', r.indexOf(a.getAttribute('data-route')) === 0);
    });
    report({ event: 'route', name: r });
    if (view === 'index') { recordVisit().then(showHistory); }
    if (view === 'trans') refreshDownloads();
    if (view === 'usercneter' && state.core) readProperties();
  }

  // -- wiring ---------------------------------------------------------------
  window.addEventListener('hashchange', onRoute);
  $('btn-login').onclick = function () { location.hash = '#/login'; };
  $('btn-logout').onclick = signOut;
  $('btn-login-submit').onclick = function () {
    signIn($('login-uid').value.trim(), $('login-token').value.trim(), $('login-phone').value.trim());
  };
  $('btn-direct-play').onclick = function () { playDirect($('direct-url').value.trim(), true); };
  $('btn-direct-download').onclick = function () { playDirect($('direct-url').value.trim(), false); };
  $('btn-start-all').onclick = function () { call('bridge', 'start_all').catch(function () { toast('no bridge yet'); }); };
  $('btn-pause-all').onclick = function () { call('bridge', 'pause_all').catch(function () { toast('no bridge yet'); }); };
  $('btn-refresh-list').onclick = refreshDownloads;
  $('direct-url').value = location.origin + '/media/sample.mp4';
  renderFiles();

  // The entry point for tests and for a person at the console.
  window.quenlora = {
    call: call,
    read: function (objectName, name) { var o = objectOf(objectName); return o ? o[name] : undefined; },
    run: runActions,
    send: sendToClient,
    signIn: signIn,
    signOut: signOut,
    play: play,
    download: download,
    playDirect: playDirect,
    openDownloads: function () { location.hash = '#/trans'; },
    report: report,
    state: state
  };

  joinChannel();
})();
