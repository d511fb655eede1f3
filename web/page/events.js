// The back end's messages, one handler per message type.
'use strict';

function onScreenInfo(m) {
  adoptSize(num(m.width), num(m.height));
  if (m.capture_method) diag.captureMethod = H.captureMethodLabel(m.capture_method);
  refreshTooltip();
}
function onStreamMode(m, fromHost) {
  var mode = str(m.mode);
  diag.streamMode = mode === 'h264' ? (fromHost ? 'H.264 (GPU)' : 'H.264') : (mode ? 'JPEG' : '');
  diag.srcW = num(m.src_width); diag.srcH = num(m.src_height);
  diag.encW = num(m.encode_width); diag.encH = num(m.encode_height);
  diag.bitrate = num(m.bitrate); diag.streamFps = num(m.fps);
  refreshTooltip();
}

var handlers = {
  init: function (m) {
    showOwnCode(m.code);
    if ('password' in m || 'locked' in m) showPassword(m.password, 'locked' in m ? m.locked : passLocked);
    if ('clipboard' in m) { flags.clipboard = !!m.clipboard; refreshClipboardButtons(); }
    if ('machine_name' in m && document.activeElement !== $('machineName')) $('machineName').value = str(m.machine_name);
    if ('elevated' in m) flags.selfElevated = !!m.elevated;
    if (m.capture_method) diag.captureMethod = H.captureMethodLabel(m.capture_method);
    if (m.update_version) {
      update.version = str(m.update_version); update.beta = !!m.update_beta; update.url = str(m.update_url);
      refreshUpdateButton();
    }
    refreshTooltip();
  },
  relay_status: function (m) {
    setRelay(!!m.connected);
    if (m.agent_version) diag.agentVersion = str(m.agent_version);
    if (m.host_version) diag.hostVersion = str(m.host_version);
    if ('host_elevated' in m) flags.hostElevated = !!m.host_elevated;
    if (m.host_os) flags.hostOs = str(m.host_os);
    refreshElevateButton();
    refreshTooltip();
  },
  host_status: renderAgentPills,
  agent_status: function (m) {
    var st = str(m.status);
    if (st === 'connecting') {
      setConnectStatus('Подключение...');
      disableConnectFor(5000);
      if (m.session_id) activeSessionId = str(m.session_id);
      if (pendingFileOnly) openFileManager(); else showRemote(false);
    } else if (st === 'waiting_approval') {
      setConnectStatus('Ожидание подтверждения...');
    } else if (st === 'connected') {
      setConnectStatus('Подключено', 'ok');
      enableConnect();
      if (m.session_id) activeSessionId = str(m.session_id);
      if (pendingFileOnly) { pendingFileOnly = false; openFileManager(); return; }
      showRemote(true);
      setTimeout(function () { fitCanvas(); canvas.focus(); }, 300);
    } else if (st === 'failed') {
      setConnectStatus('Ошибка подключения', 'bad');
      enableConnect();
      pendingFileOnly = false;
      clearHostDiagnostics();
      resetRemoteView(true);
      showHome();
      if (m.msg) toast(str(m.msg), 'error');
    } else if (st === 'disconnected') {
      resetRemoteView(true);
      enableConnect();
      flags.hostElevated = false;
      refreshElevateButton();
      if (sessions.length <= 1) showHome();
    } else if (st === 'error') {
      if (m.msg) toast(str(m.msg), 'error');
    }
  },
  session_list: function (m) {
    sessions = (Array.isArray(m.sessions) ? m.sessions : []).filter(function (s) { return s && typeof s === 'object'; })
      .map(function (s) {
        return { id: str(s.id), code: str(s.code), status: str(s.status), host_name: str(s.host_name),
                 display_name: str(s.display_name), active: !!s.active };
      });
    activeSessionId = str(m.active_id);
    Object.keys(monitorTabs).forEach(function (id) { if (!sessionById(id)) delete monitorTabs[id]; });
    if (activeMonitor && !sessionById(activeMonitor.sessionId)) activeMonitor = null;
    if (filesTab && filesTab.sessionId && !sessionById(filesTab.sessionId)) filesTab = null;
    // Nothing left to show but home: the tab bar hides and home shows.
    if ((activeTab === 'files' && !filesTab) || (activeTab !== 'home' && !sessions.length && !filesTab)) showHome();
    else renderTabs();
  },
  session_switched: function (m) {
    activeSessionId = str(m.session_id);
    resetRemoteView(true);
    if (m.home === true) showHome(); else showRemote(true);
  },
  history: function (m) { historyEntries = Array.isArray(m.list) ? m.list : []; renderLists(); },
  favorites: function (m) { favorites = Array.isArray(m.list) ? m.list : []; renderLists(); },
  password_update: function (m) { showPassword(m.password, m.locked); },
  code_update: function (m) { showOwnCode(m.code); },
  auto_connect: function (m) { autoConnect(str(m.code), str(m.pass)); },
  clipboard_state: function (m) { flags.clipboard = !!m.enabled; refreshClipboardButtons(); },
  join_request: function (m) { showJoinRequest(str(m.request_id)); },
  host_version: function (m) {
    diag.hostVersion = str(m.version);
    if (m.host_os) { flags.hostOs = str(m.host_os); refreshElevateButton(); }
    refreshTooltip();
  },
  update_status: function (m) {
    var st = str(m.status);
    if (st === 'sending') setUpdateStatus(str(m.message), 'sending');
    else if (st === 'done') setUpdateStatus(str(m.message), 'done', 5000);
    else if (st === 'error') { setUpdateStatus(str(m.message), 'error', 5000); $('updateBtn').disabled = false; }
  },
  relay_update_available: function (m) {
    update.version = str(m.version); update.beta = !!m.beta; update.url = str(m.url);
    refreshUpdateButton();
  },
  beta_updates_state: function (m) { $('dialogCheck').checked = !!m.enabled; },
  auto_start_state: function () { /* the page has no autostart control */ },
  recording_started: recordingStarted,
  recording_stopped: function (m) {
    resetRecordButton();
    if (m.cancelled) toast('Запись отменена', 'info');
    else if (m.path) toast('Видео сохранено: ' + str(m.path), 'ok');
    else if (m.temp_path) saveThroughBridge('saveRecording', str(m.temp_path), 'Запись сохранена: ');
  },
  recording_error: function (m) { resetRecordButton(); toast('Ошибка записи: ' + str(m.error), 'error'); },
  screenshot_ready: function (m) {
    if (m.path) saveThroughBridge('saveScreenshot', str(m.path), 'Скриншот сохранен: ');
    else toast('Не удалось получить скриншот', 'error');
  },
  host_reconnecting: function (m) { showElevOverlay(m.timeout); },
  host_reconnected: function (m) {
    hideElevOverlay();
    if (m.host_os) flags.hostOs = str(m.host_os);
    if (m.host_version) diag.hostVersion = str(m.host_version);
    if (m.elevated) { flags.hostElevated = true; toast('Хост перезапущен с правами администратора', 'ok'); }
    refreshElevateButton();
    refreshTooltip();
  },
  elevation_error: function (m) { hideElevOverlay(); toast(str(m.message) || 'Ошибка повышения прав', 'error'); },
  elevation_request: function () {
    if (elevationDeclined) return;
    confirmDialog('Для корректной работы всех комбинаций клавиш, диспетчера задач и других функций\nтребуется предоставить повышенные права.',
      { title: 'Повышение прав', okText: 'Повысить права', cancelText: 'Позже' }).then(function (yes) {
      if (!yes) { elevationDeclined = true; return; }
      send({ type: 'elevate_self' });
      showElevOverlay(60);
    });
  },
  toast: function (m) { toast(str(m.msg), str(m.toast_type) || 'info'); },
  screen_info: onScreenInfo,
  stream_mode: function (m) { onStreamMode(m, false); },
  ice_mode: function (m) {
    diag.iceMode = str(m.mode); diag.iceIp = str(m.ip);
    resetDecoder();
    refreshTooltip();
  },
  reset_decoder: function () { resetDecoder(); },
  ctrl: function (m) {
    var c;
    try { c = JSON.parse(str(m.data)); } catch (e) { return; }
    if (!c || typeof c !== 'object') return;
    if (c.type === 'cursor') canvas.style.cursor = /^[a-z-]{1,32}$/.test(str(c.cursor)) ? str(c.cursor) : '';
    else if (c.type === 'screen_info') onScreenInfo(c);
    else if (c.type === 'stream_mode') onStreamMode(c, true);
    else if (c.type === 'monitor_list') onMonitorList(c);
  }
};
