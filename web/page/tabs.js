// The tab bar and switching between the home, remote and file views.
'use strict';

function sessionById(id) {
  for (var i = 0; i < sessions.length; i++) if (sessions[i].id === id) return sessions[i];
  return null;
}

function renderTabs() {
  var bar = $('tabBar');
  bar.textContent = '';
  if (sessions.length === 0 && !filesTab) {
    bar.hidden = true;
    return;
  }
  bar.hidden = false;
  var home = el('div', 'tab' + (activeTab === 'home' ? ' active' : ''));
  home.appendChild(el('span', '', '⌂'));
  home.appendChild(el('span', '', 'Дом'));
  home.dataset.tab = 'home';
  home.addEventListener('click', function () { send({ type: 'switch_session', session_id: 'home' }); showHome(); });
  bar.appendChild(home);
  bar.appendChild(el('span', 'tabSep'));
  sessions.forEach(function (s) {
    var mons = monitorTabs[s.id];
    if (mons && mons.length) {
      mons.forEach(function (m) { bar.appendChild(sessionTab(s, m)); });
    } else {
      bar.appendChild(sessionTab(s, null));
    }
  });
  if (filesTab) {
    var f = el('div', 'tab' + (activeTab === 'files' ? ' active' : ''));
    f.appendChild(el('span', '', '📁'));
    f.appendChild(el('span', '', 'Файлы: ' + (filesTab.hostName || 'хост')));
    var fx = el('button', 'close', '✕');
    fx.addEventListener('click', function (e) { e.stopPropagation(); closeFilesTab(); });
    f.appendChild(fx);
    f.addEventListener('click', function () { showFiles(); });
    bar.appendChild(f);
  }
}

function sessionTab(s, mon) {
  var isActive = activeTab === 'session' && s.id === activeSessionId &&
    (!mon || (activeMonitor && activeMonitor.sessionId === s.id && activeMonitor.index === mon.index));
  var t = el('div', 'tab' + (isActive ? ' active' : ''));
  t.dataset.session = s.id;
  t.appendChild(el('span', 'sdot ' + str(s.status)));
  var label = H.sessionLabel(s);
  if (mon) label += ' · 🖥 ' + (mon.index + 1) + (mon.primary ? ' ★' : '');
  t.appendChild(el('span', 'tabLabel', label));
  var x = el('button', 'close', '✕');
  x.title = 'Закрыть';
  x.addEventListener('click', function (e) {
    e.stopPropagation();
    if (mon) closeMonitorTab(s.id, mon.index);
    else closeSession(s.id);
  });
  t.appendChild(x);
  t.addEventListener('click', function () {
    if (mon) { chooseMonitor(s.id, mon.index); return; }
    var mons = monitorTabs[s.id];
    if (mons && mons.length) { chooseMonitor(s.id, mons[0].index); return; }
    send({ type: 'switch_session', session_id: s.id });
    activeSessionId = s.id;
    showRemote(true);
  });
  return t;
}

function closeSession(id) {
  send({ type: 'close_session', session_id: id });
  delete monitorTabs[id];
  if (filesTab && filesTab.sessionId === id) filesTab = null;
  renderTabs();
}
function closeFilesTab() {
  filesTab = null;
  if (activeTab === 'files') {
    if (activeSessionId && sessionById(activeSessionId)) showRemote(true); else showHome();
  }
  renderTabs();
}

function showHome() {
  if (document.body.classList.contains('fullscreen')) leaveFullscreen();
  activeTab = 'home';
  $('homeView').hidden = false;
  $('remoteView').hidden = true;
  $('filesView').hidden = true;
  $('statusBar').hidden = false;
  $('sessionControls').hidden = true;
  renderTabs();
  refreshTooltip();
}
function showRemote(withControls) {
  activeTab = 'session';
  $('homeView').hidden = true;
  $('filesView').hidden = true;
  $('remoteView').hidden = false;
  $('statusBar').hidden = false;
  $('sessionControls').hidden = !withControls;
  renderTabs();
  requestAnimationFrame(fitCanvas);
  setTimeout(function () { if (activeTab === 'session') $('remoteCanvas').focus(); }, 100);
}
function showFiles() {
  if (document.body.classList.contains('fullscreen')) leaveFullscreen();
  activeTab = 'files';
  $('homeView').hidden = true;
  $('remoteView').hidden = true;
  $('filesView').hidden = false;
  $('statusBar').hidden = true;
  $('filesTitle').textContent = 'Файлы: ' + ((filesTab && filesTab.hostName) || 'хост');
  renderTabs();
}
function openFileManager() {
  var s = sessionById(activeSessionId);
  filesTab = { sessionId: activeSessionId, hostName: s ? (s.host_name || s.display_name || '') : '' };
  showFiles();
}
$('filesBtn').addEventListener('click', openFileManager);
$('fsFilesBtn').addEventListener('click', function () { leaveFullscreen(); openFileManager(); });
