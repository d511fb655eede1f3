// The status bar: relay state, diagnostics tooltip, agent pills, the update
// and settings buttons, and the connect buttons' availability.
'use strict';

function refreshTooltip() {
  $('relayIndicator').title = H.diagnosticsTooltip({
    hostVersion: diag.hostVersion, agentVersion: diag.agentVersion, captureMethod: diag.captureMethod,
    streamMode: diag.streamMode, srcW: diag.srcW, srcH: diag.srcH, encW: diag.encW, encH: diag.encH,
    bitrate: diag.bitrate, fps: diag.fps, showFps: activeTab === 'session', iceMode: diag.iceMode, iceIp: diag.iceIp
  });
  $('fsHost').title = $('relayIndicator').title;
}
function clearHostDiagnostics() {
  diag.hostVersion = ''; diag.streamMode = ''; diag.srcW = diag.srcH = diag.encW = diag.encH = 0;
  diag.bitrate = 0; diag.streamFps = 0; diag.iceMode = ''; diag.iceIp = '';
  refreshTooltip();
}

function setRelay(connected) {
  relayConnected = connected;
  $('relayDot').className = 'dot ' + (connected ? 'ok' : 'bad');
  $('relayText').textContent = connected ? 'Сервер: подключен' : 'Сервер: недоступен';
  refreshConnectButtons();
}

function refreshConnectButtons() {
  var off = !relayConnected || Date.now() < connectDisabledUntil;
  $('connectBtn').disabled = off;
  $('filesConnectBtn').disabled = off;
  $('noPassBtn').disabled = off;
}
function disableConnectFor(ms) {
  connectDisabledUntil = Date.now() + ms;
  refreshConnectButtons();
  clearTimeout(connectTimer);
  connectTimer = setTimeout(refreshConnectButtons, ms + 10);
}
function enableConnect() {
  connectDisabledUntil = 0;
  refreshConnectButtons();
}

function setConnectStatus(text, kind) {
  var s = $('connectStatus');
  s.textContent = text || '';
  s.className = kind || '';
}

function renderAgentPills(m) {
  var box = $('agentPills');
  box.textContent = '';
  var agents = Array.isArray(m.agents) ? m.agents : [];
  var connected = m.status === 'connected' && agents.length > 0;
  var seen = {};
  if (m.status === 'connected') {
    agents.forEach(function (a) {
      if (!a || typeof a !== 'object') return;
      var id = str(a.id);
      if (!id || seen[id]) return;
      seen[id] = true;
      var p = el('span', 'pill');
      p.appendChild(el('span', '', str(a.name) || id));
      var x = el('button', '', '✕');
      x.title = 'Отключить';
      x.addEventListener('click', function () { send({ type: 'disconnect_agent', agent_id: id }); });
      p.appendChild(x);
      box.appendChild(p);
    });
  }
  $('hostStatus').textContent = connected ? 'Агент подключен' : 'Ожидание подключения...';
  $('hostStatusLine').className = 'hostStatus' + (connected ? ' ok' : '');
  $('hostStatusDot').className = 'dot pulse' + (connected ? ' ok' : '');
}

function refreshUpdateButton() {
  var b = $('updateBtn');
  b.hidden = !update.version || document.body.classList.contains('fullscreen');
  b.textContent = update.beta ? '⬆ Обновиться (бета)' : '⬆ Обновиться';
  b.title = 'Обновить с v' + APP_VERSION + ' до v' + update.version;
}
var updateStatusTimer = null;
function setUpdateStatus(text, kind, hideAfter) {
  var s = $('updateStatus');
  s.textContent = text;
  s.className = kind || '';
  clearTimeout(updateStatusTimer);
  if (hideAfter) updateStatusTimer = setTimeout(function () { s.textContent = ''; s.className = ''; }, hideAfter);
}
$('updateBtn').addEventListener('click', function () {
  var msg = 'Текущая версия: v' + APP_VERSION + '\nДоступна: v' + update.version + (update.beta ? ' (бета)' : '') +
    '\n\nПриложение будет скачано и перезапущено.';
  confirmDialog(msg, { title: 'Обновление', okText: 'Обновить', cancelText: 'Отмена', icon: 'info' }).then(function (yes) {
    if (!yes) return;
    send({ type: 'do_relay_update' });
    $('updateBtn').disabled = true;
    setUpdateStatus('Скачивание...', 'sending');
  });
});

function refreshClipboardButtons() {
  var b = $('clipboardBtn');
  b.className = flags.clipboard ? 'primary' : '';
  b.title = flags.clipboard ? 'Буфер обмена вкл' : 'Буфер обмена выкл';
  $('fsClipboardBtn').className = b.className;
  $('fsClipboardBtn').title = b.title;
}
function refreshElevateButton() {
  $('elevateBtn').hidden = flags.hostElevated || flags.hostOs !== 'windows';
}

$('settingsBtn').addEventListener('click', function () {
  send({ type: 'get_beta_updates' });
  alertDialog('', {
    title: 'Настройки', okText: 'Закрыть', icon: 'info',
    checkbox: { text: 'Тестовые обновления', checked: false,
      onChange: function (on) { send({ type: 'set_beta_updates', enabled: on }); } }
  });
});
