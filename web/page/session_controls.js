// The controls of an open session: Ctrl+Alt+Del, clipboard, screenshot,
// recording, elevation and disconnecting.
'use strict';

function sendCtrlAltDel() {
  if (send({ type: 'ctrl_alt_del' })) toast('Ctrl+Alt+Del отправлено', 'info');
  else toast('WS не подключен', 'error');
}
$('cadBtn').addEventListener('click', sendCtrlAltDel);
$('fsCadBtn').addEventListener('click', sendCtrlAltDel);
$('clipboardBtn').addEventListener('click', function () { send({ type: 'toggle_clipboard' }); });
$('fsClipboardBtn').addEventListener('click', function () { send({ type: 'toggle_clipboard' }); });
$('screenshotBtn').addEventListener('click', function () {
  if (send({ type: 'take_screenshot' })) toast('Запрос скриншота отправлен...', 'info');
});

// The bridge's save functions answer with JSON text ({ok, path, reason}).
function parseBridgeAnswer(v) {
  if (typeof v === 'string') { try { return JSON.parse(v); } catch (e) { return {}; } }
  return v && typeof v === 'object' ? v : {};
}
function saveThroughBridge(fn, path, okPrefix) {
  if (typeof window[fn] !== 'function') { toast('Сохранение недоступно', 'error'); return; }
  Promise.resolve(window[fn](path)).then(function (answer) {
    var a = parseBridgeAnswer(answer);
    if (typeof a === 'string') a = parseBridgeAnswer(a);
    if (a.ok) toast(okPrefix + str(a.path), 'ok');
    else if (a.reason && a.reason !== 'cancel') toast(str(a.reason), 'error');
  }).catch(function (e) { toast(str(e && e.message ? e.message : e), 'error'); });
}

var recTimer = null;
function resetRecordButton() {
  flags.recording = false;
  clearInterval(recTimer);
  recTimer = null;
  $('recordBtn').textContent = '🔴 Запись';
}
$('recordBtn').addEventListener('click', function () {
  if (flags.recording) { send({ type: 'stop_recording' }); resetRecordButton(); }
  else send({ type: 'start_recording' });
});
function recordingStarted() {
  flags.recording = true;
  flags.recSeconds = 0;
  var show = function () {
    var m = Math.floor(flags.recSeconds / 60), s = flags.recSeconds % 60;
    $('recordBtn').textContent = '⏹ Стоп ' + (m < 10 ? '0' : '') + m + ':' + (s < 10 ? '0' : '') + s;
  };
  show();
  clearInterval(recTimer);
  recTimer = setInterval(function () { flags.recSeconds++; show(); }, 1000);
  toast('Запись начата', 'info');
}

// Elevation overlay.
var elevTimer = null;
function showElevOverlay(timeout) {
  clearInterval(elevTimer);
  $('elevOverlay').hidden = false;
  var left = Math.floor(num(timeout));
  var cd = $('elevCountdown');
  cd.textContent = '';
  if (left <= 0) return;
  cd.textContent = 'Ожидание: ' + left + 'с';
  elevTimer = setInterval(function () {
    left--;
    if (left > 0) { cd.textContent = 'Ожидание: ' + left + 'с'; return; }
    clearInterval(elevTimer);
    cd.textContent = 'Время ожидания истекло. Повышение прав не удалось.';
    elevTimer = setTimeout(function () {
      hideElevOverlay();
      toast('Не удалось повысить права на хосте. Попробуйте ещё раз.', 'error');
    }, 10000);
  }, 1000);
}
function hideElevOverlay() {
  clearInterval(elevTimer);
  clearTimeout(elevTimer);
  $('elevOverlay').hidden = true;
}
$('elevateBtn').addEventListener('click', function () {
  confirmDialog('Отправить запрос на повышение прав удалённому хосту?\nНа хосте появится диалог UAC.',
    { title: 'Повышение прав', okText: 'Повысить', cancelText: 'Отмена' }).then(function (yes) {
    if (!yes) return;
    send({ type: 'elevate_host' });
    showElevOverlay(60);
  });
});
var elevationDeclined = false;

// Disconnecting. The back end keeps a session open on `disconnect_remote`
// alone, so the active session is also closed: the button must end what
// the user sees.
function disconnect() {
  var id = activeSessionId;
  resetRemoteView(true);
  leaveFullscreen();
  send({ type: 'disconnect_remote' });
  if (id) send({ type: 'close_session', session_id: id });
  setConnectStatus('');
  $('sessionControls').hidden = true;
  monitorTabs = {};
  activeMonitor = null;
  showHome();
}
$('disconnectBtn').addEventListener('click', disconnect);
$('fsDisconnectBtn').addEventListener('click', disconnect);
