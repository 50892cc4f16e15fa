// The download list at "#/trans": reads the client's tasks through "bridge"
// (load_list) and offers each task's controls and the bulk ones. The
// bridge's signals (thumbnails included) are recorded by site.js
// like those of "CoreId"; this file reports each list it shows as a
// "downloads" event so tests can read what the page saw.
(function () {
  'use strict';

  var site = window.quenlora;
  var view = document.getElementById('view-trans');
  if (!site || !view) return;

  var box = document.createElement('div');
  box.className = 'panel';
  box.innerHTML =
    '<div class="row">' +
    '  <button id="btn-delete-all" class="ghost">删除未完成 Delete unfinished</button>' +
    '  <button id="btn-clear-records" class="ghost">清除已完成 Clear finished</button>' +
    '  <button id="btn-clean-up" class="ghost">清理 Clean up</button>' +
    '  <button id="btn-choose-folder" class="ghost">下载目录 Folder</button>' +
    '  <label class="row">限速 KB/s <input id="speed-limit" type="number" value="-1" style="width:90px;flex:none"></label>' +
    '  <button id="btn-set-limit" class="ghost">设置 Set</button>' +
    '</div>' +
    '<div id="trans-folder" class="mono"></div>' +
    '<table id="trans-list" class="props"><tbody></tbody></table>' +
    '<p id="trans-empty">暂无下载任务 · No download tasks.</p>';
  view.appendChild(box);

  var lastText = null;
  var wired = false;

  function bridge() { return site.state.bridge; }
  function onTrans() { return location.hash.replace(/^#/, '').split('?')[0].indexOf('/trans') === 0; }

  function call(method, args) {
    return site.call('bridge', method, args || []).catch(function () { return null; });
  }

  function button(label, method, id) {
    var b = document.createElement('button');
    b.className = 'ghost';
    b.textContent = label;
    b.setAttribute('data-action', method);
    b.onclick = function () { call(method, [id]).then(refresh); };
    return b;
  }

  function render(tasks) {
    var body = document.querySelector('#trans-list tbody');
    body.innerHTML = '';
    document.getElementById('trans-empty').classList.toggle('hidden', tasks.length > 0);
    tasks.forEach(function (t) {
      var row = body.insertRow();
      row.setAttribute('data-task-id', t.task_id);
      row.setAttribute('data-state', t.state);
      row.setAttribute('data-progress', String(t.progress));
      row.insertCell().textContent = t.filename;
      row.insertCell().textContent = t.state;
      var bar = row.insertCell();
      bar.className = 'progress';
      bar.textContent = t.progress + '%';
      row.insertCell().textContent = t.content;
      row.insertCell().textContent = t.speed;
      var controls = row.insertCell();
      controls.appendChild(button('开始', 'start_download', t.task_id));
      controls.appendChild(button('暂停', 'stop_download', t.task_id));
      controls.appendChild(button('重试', 'retry_download', t.task_id));
      controls.appendChild(button('优先', 'priority_download', t.task_id));
      controls.appendChild(button('删除', 'del_download', t.task_id));
      controls.appendChild(button('删除文件', 'del_download_file', t.task_id));
      controls.appendChild(button('播放', 'play_download', t.task_id));
      controls.appendChild(button('目录', 'open_download', t.task_id));
    });
  }

  function refresh() {
    if (!bridge() || !onTrans()) return Promise.resolve();
    return new Promise(function (resolve) {
      bridge().load_list(function (text) {
        var tasks = [];
        try { tasks = JSON.parse(text || '[]'); } catch (e) { tasks = []; }
        render(tasks);
        if (text !== lastText) {
          lastText = text;
          site.report({ event: 'downloads', tasks: tasks });
        }
        resolve(tasks);
      });
    });
  }

  function wire() {
    var b = bridge();
    if (!b || wired) return;
    wired = true;
    b.list_change.connect(refresh);
    b.downloadPathReceived.connect(function (path) {
      document.getElementById('trans-folder').textContent = '下载目录 · folder: ' + path;
    });
    b.downloadPathSelected.connect(function (path) {
      document.getElementById('trans-folder').textContent = '下载目录 · folder: ' + path;
    });
    b.speedLimitsReceived.connect(function (down) {
      document.getElementById('speed-limit').value = String(down);
    });
    // The client keeps one task list per user: name the signed-in one.
    if (site.state.user && site.state.user.uid) call('setUid', [String(site.state.user.uid)]);
    call('get_download_path');
    call('get_speed_limits');
  }

  document.getElementById('btn-delete-all').onclick = function () { call('delete_all', [false]).then(refresh); };
  document.getElementById('btn-clear-records').onclick = function () { call('clear_all_records', [false]).then(refresh); };
  document.getElementById('btn-clean-up').onclick = function () { call('clean_up').then(refresh); };
  document.getElementById('btn-choose-folder').onclick = function () { call('select_download_path'); };
  document.getElementById('btn-set-limit').onclick = function () {
    call('set_download_speed_limit', [parseInt(document.getElementById('speed-limit').value, 10)]);
  };

  // The list is read while the page shows it; the client also announces
  // changes through list_change.
  setInterval(function () { wire(); refresh(); }, 500);

  site.downloads = { refresh: refresh };
})();
