// The page's script: the socket to the back end, the shell, the home view,
// dialogs and toasts, and the remote view. Everything a peer or the relay
// names (hosts, sessions, errors) is put into the page as text, never as
// markup.
(function () {
  'use strict';
  var H = window.NorvaneHelpers;
  var PORT = '__PORT__';
  var INITIAL_THEME = '__INITIAL_THEME__';
  var DEVTOOLS = '__DEVTOOLS_ENABLED__' === 'true';
  var APP_VERSION = '__APP_VERSION__';

  function $(id) { return document.getElementById(id); }
  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined && text !== null) e.textContent = String(text);
    return e;
  }
  function str(v) { return typeof v === 'string' ? v : (v === undefined || v === null ? '' : String(v)); }
  function num(v) { var n = Number(v); return isFinite(n) ? n : 0; }

  // ---- State ----------------------------------------------------------------

  var ws = null;
  var relayConnected = false;
  var sessions = [];
  var activeSessionId = '';
  var activeTab = 'home';          // "home", "session" or "files"
  var filesTab = null;             // {sessionId, hostName} while a file-manager tab is open
  var history = [];
  var favorites = [];
  var ownCode = '';
  var shownPassword = '';
  var passLocked = false;
  var update = { version: '', beta: false, url: '' };
  var flags = { clipboard: true, recording: false, recSeconds: 0, hostElevated: false, hostOs: '', selfElevated: false };
  var diag = { hostVersion: '', agentVersion: '', captureMethod: '', streamMode: '', srcW: 0, srcH: 0, encW: 0, encH: 0,
    bitrate: 0, streamFps: 0, fps: 0, iceMode: '', iceIp: '' };
  var pendingFileOnly = false;
  var connectDisabledUntil = 0;
  var connectTimer = null;

  // ---- Diagnostics to the log --------------------------------------------------

  var pendingLogs = [];
  var logCount = 0;
  function jsLog(msg) {
    if (logCount >= 200) return;
    logCount++;
    if (ws && ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify({ type: 'js_log', msg: String(msg) }));
    else pendingLogs.push(String(msg));
  }
  window.addEventListener('error', function (e) {
    jsLog('JS_ERROR: ' + e.message + ' at ' + e.filename + ':' + e.lineno + (e.error && e.error.stack ? '\n' + e.error.stack : ''));
  });
  window.addEventListener('unhandledrejection', function (e) {
    jsLog('JS_UNHANDLED: ' + (e.reason && e.reason.stack ? e.reason.stack : String(e.reason)));
  });

  function wsOpen() { return !!ws && ws.readyState === WebSocket.OPEN; }
  // Commands go out only while the socket is open.
  function send(obj) {
    if (!wsOpen()) return false;
    ws.send(JSON.stringify(obj));
    return true;
  }

  // ---- Toasts, dialogs, copying ---------------------------------------------

  function toast(msg, kind) {
    var t = el('div', 'toast ' + (kind === 'ok' || kind === 'error' ? kind : 'info'), msg);
    $('toasts').appendChild(t);
    setTimeout(function () { t.remove(); }, 5000);
  }

  var dialogDone = null;
  var ICONS = { info: 'ℹ', warning: '⚠', danger: '⛔' };
  // One modal card on a blurred backdrop; answers through a promise. Clicks
  // on the backdrop do nothing.
  function openDialog(kind, msg, opts) {
    opts = opts || {};
    if (dialogDone) dialogDone(kind === 'prompt' ? null : false);
    var icon = opts.icon || (kind === 'alert' ? 'info' : 'warning');
    $('dialogIcon').textContent = ICONS[icon] || ICONS.info;
    $('dialogIcon').className = 'icon-' + icon;
    $('dialogTitle').textContent = opts.title || (kind === 'alert' ? 'Уведомление' : kind === 'confirm' ? 'Подтверждение' : 'Ввод');
    $('dialogMsg').textContent = msg || '';
    var input = $('dialogInput');
    input.hidden = kind !== 'prompt';
    input.value = opts.value || '';
    input.placeholder = opts.placeholder || '';
    $('dialogCheckRow').hidden = !opts.checkbox;
    if (opts.checkbox) {
      $('dialogCheckText').textContent = opts.checkbox.text;
      $('dialogCheck').checked = !!opts.checkbox.checked;
      $('dialogCheck').onchange = function () { opts.checkbox.onChange($('dialogCheck').checked); };
    }
    var ok = $('dialogOk'), cancel = $('dialogCancel');
    ok.textContent = opts.okText || (kind === 'confirm' ? 'Да' : 'OK');
    ok.className = opts.danger ? 'danger' : 'primary';
    cancel.textContent = opts.cancelText || 'Отмена';
    cancel.hidden = kind === 'alert' || opts.noCancel;
    $('dialogBackdrop').hidden = false;
    return new Promise(function (resolve) {
      dialogDone = function (answer) {
        dialogDone = null;
        $('dialogBackdrop').hidden = true;
        resolve(answer);
      };
      ok.onclick = function () { dialogDone(kind === 'prompt' ? input.value : true); };
      cancel.onclick = function () { dialogDone(kind === 'prompt' ? null : false); };
      setTimeout(function () {
        if (kind === 'prompt') { input.focus(); input.select(); } else ok.focus();
      }, 0);
    });
  }
  function alertDialog(msg, opts) { return openDialog('alert', msg, opts); }
  function confirmDialog(msg, opts) { return openDialog('confirm', msg, opts); }
  function promptDialog(msg, opts) { return openDialog('prompt', msg, opts); }
  document.addEventListener('keydown', function (e) {
    if (!dialogDone || $('dialogBackdrop').hidden) return;
    var isPrompt = !$('dialogInput').hidden;
    var isAlert = $('dialogCancel').hidden;
    if (e.key === 'Escape') { e.preventDefault(); dialogDone(isPrompt ? null : (isAlert ? true : false)); }
    else if (e.key === 'Enter' && (isPrompt || isAlert)) { e.preventDefault(); $('dialogOk').click(); }
  }, true);

  function copyText(text) {
    var ta = $('copyArea');
    ta.value = text;
    ta.select();
    var ok = false;
    try { ok = document.execCommand('copy'); } catch (e) { ok = false; }
    ta.value = '';
    return ok;
  }

  // ---- Theme -------------------------------------------------------------------

  var themeSetting = INITIAL_THEME;
  var media = window.matchMedia ? window.matchMedia('(prefers-color-scheme: dark)') : null;
  function applyTheme() {
    var t = themeSetting;
    if (t !== 'dark' && t !== 'light') t = media && !media.matches ? 'light' : 'dark';
    document.documentElement.setAttribute('data-theme', t);
    $('themeBtn').textContent = t === 'dark' ? '☾' : '☼';
  }
  if (media && media.addEventListener) media.addEventListener('change', applyTheme);
  applyTheme();
  $('themeBtn').addEventListener('click', function () {
    themeSetting = document.documentElement.getAttribute('data-theme') === 'dark' ? 'light' : 'dark';
    applyTheme();
    if (typeof window.setTheme === 'function') {
      Promise.resolve(window.setTheme(themeSetting)).catch(function (e) { jsLog('setTheme failed: ' + e); });
    }
  });

  // ---- Developer protections ---------------------------------------------------

  if (!DEVTOOLS) {
    document.addEventListener('contextmenu', function (e) { e.preventDefault(); });
    document.addEventListener('keydown', function (e) {
      var k = (e.key || '').toUpperCase();
      if (k === 'F12' || (e.ctrlKey && e.shiftKey && (k === 'I' || k === 'J' || k === 'C')) || (e.ctrlKey && !e.shiftKey && k === 'U')) {
        e.preventDefault();
        e.stopImmediatePropagation();
      }
    }, true);
  }

  // ---- Status bar --------------------------------------------------------------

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

  // ---- Tabs and views -------------------------------------------------------------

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

  // ---- Host card ---------------------------------------------------------------

  function showOwnCode(code) {
    ownCode = str(code);
    $('ownCode').textContent = ownCode || '—';
  }
  function showPassword(p, locked) {
    shownPassword = str(p);
    passLocked = !!locked;
    $('ownPass').value = shownPassword;
    $('passView').hidden = false;
    $('passEdit').hidden = true;
    $('regenPassBtn').classList.toggle('dimmed', passLocked);
    $('lockBtn').textContent = passLocked ? '🔒' : '🔓';
    $('lockBtn').title = passLocked ? 'Пароль заблокирован (сохраняется при перезапуске)'
                                    : 'Пароль разблокирован (изменится при перезапуске)';
  }
  function copyWithToast(text, what) {
    if (copyText(text)) toast(what + ' скопирован', 'ok');
  }
  $('ownCode').addEventListener('click', function () { if (ownCode) copyWithToast(ownCode, 'Код'); });
  $('copyCodeBtn').addEventListener('click', function () { if (ownCode) copyWithToast(ownCode, 'Код'); });
  $('copyPassBtn').addEventListener('click', function () { if (shownPassword) copyWithToast(shownPassword, 'Пароль'); });
  $('regenCodeBtn').addEventListener('click', function () {
    confirmDialog('Сгенерировать новый код сессии?\nТекущий код перестанет работать, все подключения будут разорваны.',
      { title: 'Смена кода', okText: 'Сменить', cancelText: 'Отмена', danger: true, icon: 'danger' })
      .then(function (yes) { if (yes) send({ type: 'regen_code' }); });
  });
  $('regenPassBtn').addEventListener('click', function () { send({ type: 'regen_password' }); });
  $('lockBtn').addEventListener('click', function () { send({ type: 'toggle_pass_lock' }); });
  $('ownPass').addEventListener('input', function () {
    $('passView').hidden = true;
    $('passEdit').hidden = false;
  });
  function restorePassword() { showPassword(shownPassword, passLocked); }
  function confirmPassword() {
    var v = $('ownPass').value.trim();
    if (v && v !== shownPassword) send({ type: 'set_password', password: v });
    else restorePassword();
  }
  $('passOkBtn').addEventListener('click', confirmPassword);
  $('passCancelBtn').addEventListener('click', restorePassword);
  $('ownPass').addEventListener('keydown', function (e) {
    if (e.key === 'Enter') { e.preventDefault(); confirmPassword(); }
    else if (e.key === 'Escape') { e.preventDefault(); restorePassword(); }
  });
  $('machineName').addEventListener('input', function () {
    send({ type: 'set_machine_name', name: $('machineName').value.trim() });
  });
  $('linkBtn').addEventListener('click', function () {
    if (!ownCode) { alertDialog('Код сессии ещё не получен', { title: 'Нет кода', icon: 'warning' }); return; }
    if (copyText(H.buildLink(ownCode, shownPassword))) toast('Ссылка скопирована', 'ok');
  });

  // ---- Connect form, history, favourites -----------------------------------------

  var codeInput = $('codeInput');
  var suggestionItems = [];
  var suggestionIndex = -1;

  codeInput.addEventListener('input', function () {
    var f = H.formatCodeInput(codeInput.value, codeInput.selectionStart);
    if (f && f.text !== codeInput.value) {
      codeInput.value = f.text;
      codeInput.setSelectionRange(f.caret, f.caret);
    }
    openSuggestions();
  });
  function openSuggestions() {
    suggestionItems = H.matchSuggestions(codeInput.value, history, favorites);
    suggestionIndex = -1;
    renderSuggestions();
  }
  function closeSuggestions() {
    suggestionItems = [];
    suggestionIndex = -1;
    $('suggestions').hidden = true;
  }
  function renderSuggestions() {
    var box = $('suggestions');
    box.textContent = '';
    if (!suggestionItems.length) { box.hidden = true; return; }
    suggestionItems.forEach(function (e, i) {
      var row = el('div', 'sugg' + (i === suggestionIndex ? ' hl' : ''));
      row.appendChild(el('span', '', str(e.name) || str(e.code)));
      row.appendChild(el('span', 'c', str(e.code)));
      row.addEventListener('mousedown', function (ev) { ev.preventDefault(); takeSuggestion(e); });
      box.appendChild(row);
    });
    box.hidden = false;
  }
  function takeSuggestion(e) {
    fillForm(e.code, e.pass);
    closeSuggestions();
  }
  codeInput.addEventListener('focus', openSuggestions);
  codeInput.addEventListener('blur', function () { setTimeout(closeSuggestions, 150); });
  codeInput.addEventListener('keydown', function (e) {
    if ($('suggestions').hidden || !suggestionItems.length) {
      if (e.key === 'Enter') { e.preventDefault(); connectNow(false); }
      return;
    }
    var n = suggestionItems.length;
    if (e.key === 'ArrowDown') { e.preventDefault(); suggestionIndex = (suggestionIndex + 1) % n; renderSuggestions(); }
    else if (e.key === 'ArrowUp') { e.preventDefault(); suggestionIndex = (suggestionIndex - 1 + n) % n; renderSuggestions(); }
    else if (e.key === 'Enter') {
      e.preventDefault();
      if (suggestionIndex >= 0) takeSuggestion(suggestionItems[suggestionIndex]); else closeSuggestions();
    } else if (e.key === 'Escape') { e.preventDefault(); closeSuggestions(); }
  });
  $('passInput').addEventListener('keydown', function (e) {
    if (e.key === 'Enter') { e.preventDefault(); connectNow(false); }
  });
  $('eyeBtn').addEventListener('click', function () {
    var p = $('passInput');
    p.type = p.type === 'password' ? 'text' : 'password';
    $('eyeBtn').title = p.type === 'password' ? 'Показать пароль' : 'Скрыть пароль';
  });

  function fillForm(code, pass) {
    codeInput.value = str(code);
    $('passInput').value = str(pass);
  }

  function connectNow(fileOnly) {
    var code = codeInput.value.trim();
    var pass = $('passInput').value;
    if (!relayConnected) { setConnectStatus('Сервер: недоступен', 'bad'); return; }
    if (!code) { setConnectStatus('Введите код сессии', 'bad'); return; }
    pendingFileOnly = !!fileOnly;
    var cmd = { type: 'connect_remote', code: code, password: pass };
    if (fileOnly) cmd.mode = 'files';
    if (!send(cmd)) return;
    if (pass === '') {
      setConnectStatus('Ожидание подтверждения...');
      disableConnectFor(30000);
    } else {
      setConnectStatus('Подключение...');
      disableConnectFor(5000);
    }
  }
  $('connectBtn').addEventListener('click', function () { connectNow(false); });
  $('filesConnectBtn').addEventListener('click', function () { connectNow(true); });
  $('noPassBtn').addEventListener('click', function () { $('passInput').value = ''; connectNow(false); });

  var autoConnectTimer = null;
  function autoConnect(code, pass) {
    fillForm(code, pass);
    clearInterval(autoConnectTimer);
    if (relayConnected) { connectNow(false); return; }
    setConnectStatus('Ожидание сервера...');
    var started = Date.now();
    autoConnectTimer = setInterval(function () {
      if (relayConnected) { clearInterval(autoConnectTimer); connectNow(false); }
      else if (Date.now() - started >= 15000) { clearInterval(autoConnectTimer); setConnectStatus('Сервер: недоступен', 'bad'); }
    }, 200);
  }

  function isFavorite(code) {
    for (var i = 0; i < favorites.length; i++) if (str(favorites[i].code) === code) return true;
    return false;
  }
  function entryRow(e, fav) {
    var code = str(e.code);
    var row = el('div', 'entry');
    var star = el('button', 'star' + (fav || e.starred || isFavorite(code) ? ' on' : ''), '★');
    star.title = fav ? 'Избранное' : 'В избранное';
    if (!fav) star.addEventListener('click', function () { send({ type: 'toggle_star', code: code }); });
    row.appendChild(star);
    var c = el('span', 'code', code);
    var n = el('span', 'name', str(e.name));
    [c, n].forEach(function (x) { x.addEventListener('click', function () { fillForm(code, e.pass); }); });
    row.appendChild(c);
    row.appendChild(n);
    var rn = el('button', '', '✎');
    rn.title = 'Переименовать';
    rn.addEventListener('click', function () {
      promptDialog(fav ? 'Введите имя' : 'Введите имя для сессии',
        { title: 'Переименовать', placeholder: 'Имя сессии', value: str(e.name) }).then(function (name) {
        if (name === null) return;
        send({ type: fav ? 'favorite_rename' : 'history_rename', code: code, name: name });
      });
    });
    row.appendChild(rn);
    var del = el('button', '', '🗑');
    del.title = fav ? 'Удалить из избранного' : 'Удалить';
    del.addEventListener('click', function () { send({ type: fav ? 'favorite_delete' : 'history_delete', code: code }); });
    row.appendChild(del);
    return row;
  }
  function renderLists() {
    var hl = $('historyList'), fl = $('favoritesList');
    hl.textContent = '';
    fl.textContent = '';
    var hs = H.sortHistory(history), fs = H.sortFavorites(favorites);
    if (!hs.length) hl.appendChild(el('div', 'empty', 'Нет недавних сессий'));
    hs.forEach(function (e) { hl.appendChild(entryRow(e, false)); });
    if (!fs.length) fl.appendChild(el('div', 'empty', 'Нет избранных сессий'));
    fs.forEach(function (e) { fl.appendChild(entryRow(e, true)); });
  }

  // ---- Join requests -------------------------------------------------------------

  var JOIN_TIMEOUT_MS = 60000;
  var joinRequestId = null;
  var joinTimer = null;
  function closeJoin() {
    clearTimeout(joinTimer);
    joinTimer = null;
    joinRequestId = null;
    $('joinOverlay').hidden = true;
  }
  function showJoinRequest(id) {
    // A newer request replaces the dialog; the earlier one is left to time
    // out on the host's side.
    closeJoin();
    joinRequestId = id;
    $('joinOverlay').hidden = false;
    // The delay is read at call time so that a test can shorten it.
    var delay = typeof window.__nrvJoinTimeoutMs === 'number' ? window.__nrvJoinTimeoutMs : JOIN_TIMEOUT_MS;
    joinTimer = setTimeout(function () {
      if (joinRequestId === id) { send({ type: 'reject_join', request_id: id }); closeJoin(); }
    }, delay);
  }
  $('joinApproveBtn').addEventListener('click', function () {
    if (joinRequestId !== null) send({ type: 'approve_join', request_id: joinRequestId });
    closeJoin();
  });
  $('joinRejectBtn').addEventListener('click', function () {
    if (joinRequestId !== null) send({ type: 'reject_join', request_id: joinRequestId });
    closeJoin();
  });

  // ---- Session controls ----------------------------------------------------------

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

  // ---- Remote view: fitting and drawing ----------------------------------------------

  var canvas = $('remoteCanvas');
  var ctx = canvas.getContext('2d', { alpha: false });
  var screenW = 0, screenH = 0;
  var framesDrawn = 0;
  var generation = 0;          // bumped by every reset: late decodes of an older view are dropped
  var jpegQueue = [];          // pictures waiting for the decoder: the newest whole frame and later regions
  var jpegDecoding = false;
  var lastViewport = null;

  function fitCanvas() {
    if (!(screenW > 0 && screenH > 0) || activeTab !== 'session') return;
    var full = document.body.classList.contains('fullscreen');
    var w, h;
    if (full) { w = window.innerWidth; h = window.innerHeight; }
    else { var r = $('canvasWrap').getBoundingClientRect(); w = r.width; h = r.height; }
    var size = H.fitCanvas(w, h, screenW, screenH);
    if (!size) { requestAnimationFrame(fitCanvas); return; }
    if (canvas.width !== size.width || canvas.height !== size.height) {
      // Resizing clears the canvas: keep what was shown until the next picture.
      var keep = null;
      if (canvas.width > 0 && canvas.height > 0) {
        try { keep = document.createElement('canvas'); keep.width = canvas.width; keep.height = canvas.height;
          keep.getContext('2d').drawImage(canvas, 0, 0); } catch (e) { keep = null; }
      }
      canvas.width = size.width;
      canvas.height = size.height;
      ctx.imageSmoothingEnabled = true;
      ctx.imageSmoothingQuality = 'high';
      if (keep) ctx.drawImage(keep, 0, 0, size.width, size.height);
    }
    canvas.style.width = size.width + 'px';
    canvas.style.height = size.height + 'px';
    lastViewport = size;
    send({ type: 'viewport', width: size.width, height: size.height });
  }
  window.addEventListener('resize', function () { if (activeTab === 'session') fitCanvas(); });

  function adoptSize(w, h) {
    if (w > 0 && h > 0 && (w !== screenW || h !== screenH)) {
      screenW = w;
      screenH = h;
      fitCanvas();
    }
  }

  function onBinary(buf) {
    var f = H.parseFrame(new Uint8Array(buf));
    if (!f) return;
    if (f.kind === 1) {
      adoptSize(f.width, f.height);
      // A whole picture makes everything still waiting obsolete.
      jpegQueue = [f];
      pumpJpeg();
    } else if (f.kind === 2) {
      if (!(screenW > 0)) return;
      jpegQueue.push(f);
      if (jpegQueue.length > 64) jpegQueue = jpegQueue.slice(-64);
      pumpJpeg();
    } else if (f.kind === 3) {
      onH264(f);
    }
  }

  // One decode at a time; whatever arrives meanwhile waits, and a newer whole
  // picture replaces all that waits, so the screen never lags behind a queue.
  function pumpJpeg() {
    if (jpegDecoding || !jpegQueue.length) return;
    var f = jpegQueue.shift();
    var gen = generation;
    if (!(screenW > 0) || canvas.width === 0) { jpegQueue = []; return; }
    var target = f.kind === 1 ? { x: 0, y: 0, width: canvas.width, height: canvas.height }
                              : H.scaleRegion(f, canvas.width, canvas.height, screenW, screenH);
    if (!(target.width > 0 && target.height > 0)) { pumpJpeg(); return; }
    jpegDecoding = true;
    var blob = new Blob([f.payload], { type: 'image/jpeg' });
    createImageBitmap(blob, { resizeWidth: target.width, resizeHeight: target.height, resizeQuality: 'low' })
      .then(function (bmp) {
        if (gen === generation && canvas.width > 0) {
          // The canvas may have been refitted while decoding: draw scaled.
          var t = f.kind === 1 ? { x: 0, y: 0, width: canvas.width, height: canvas.height }
                               : H.scaleRegion(f, canvas.width, canvas.height, screenW, screenH);
          ctx.drawImage(bmp, t.x, t.y, t.width, t.height);
          if (f.kind === 1) framesDrawn++;
        }
        bmp.close();
      })
      .catch(function (e) { jsLog('jpeg decode failed: ' + (e && e.message ? e.message : e)); })
      .then(function () { jpegDecoding = false; pumpJpeg(); });
  }

  // ---- Remote view: H.264 through the web decoder ----------------------------------

  var dec = { decoder: null, sps: null, pps: null, ready: false, ts: 0, none: false, jpegAsked: false, retry: null };
  var pendingVideoFrame = null;
  var videoDrawScheduled = false;

  function askJpegOnce() {
    if (dec.jpegAsked) return;
    dec.jpegAsked = true;
    send({ type: 'request_jpeg' });
  }
  function resetDecoder() {
    if (dec.decoder) { try { if (dec.decoder.state !== 'closed') dec.decoder.close(); } catch (e) { /* already gone */ } }
    if (dec.retry) clearInterval(dec.retry);
    dec = { decoder: null, sps: null, pps: null, ready: false, ts: 0, none: false, jpegAsked: false, retry: null };
    if (pendingVideoFrame) { pendingVideoFrame.close(); pendingVideoFrame = null; }
  }
  function startKeyframeRetry() {
    send({ type: 'request_keyframe' });
    if (dec.retry) return;
    dec.retry = setInterval(function () { if (!dec.ready) send({ type: 'request_keyframe' }); }, 2000);
  }
  function drawVideoFrame() {
    videoDrawScheduled = false;
    var vf = pendingVideoFrame;
    pendingVideoFrame = null;
    if (!vf) return;
    adoptSize(vf.displayWidth, vf.displayHeight);
    if (canvas.width > 0) {
      ctx.drawImage(vf, 0, 0, canvas.width, canvas.height);
      framesDrawn++;
    }
    vf.close();
  }
  function createDecoder() {
    if (typeof VideoDecoder === 'undefined') throw new Error('no WebCodecs');
    var gen = generation;
    var d = new VideoDecoder({
      output: function (vf) {
        if (gen !== generation) { vf.close(); return; }
        // Only the newest decoded picture is drawn, on the next frame.
        if (pendingVideoFrame) pendingVideoFrame.close();
        pendingVideoFrame = vf;
        if (!videoDrawScheduled) { videoDrawScheduled = true; requestAnimationFrame(drawVideoFrame); }
      },
      error: function (e) {
        var msg = e && e.message ? e.message : String(e);
        jsLog('H264 decoder error: ' + msg);
        if (msg.indexOf('No decoder found') >= 0) { dec.none = true; askJpegOnce(); return; }
        if (d.state === 'closed' && gen === generation) { resetDecoder(); startKeyframeRetry(); }
      }
    });
    return d;
  }
  function onH264(f) {
    adoptSize(f.width, f.height);
    if (dec.none) { askJpegOnce(); return; }
    if (!dec.decoder || dec.decoder.state === 'closed') {
      if (dec.decoder && dec.decoder.state === 'closed') { resetDecoder(); startKeyframeRetry(); }
      try { dec.decoder = createDecoder(); } catch (e) { dec.none = true; askJpegOnce(); return; }
    }
    if (f.keyframe || !dec.ready) {
      var ps = H.findParameterSets(f.payload);
      if (ps.sps) dec.sps = ps.sps.slice();
      if (ps.pps) dec.pps = ps.pps.slice();
      if (!dec.ready) {
        if (!dec.sps || !dec.pps) return;
        try {
          // This web engine decodes H.264 only from an avcC description and
          // length-prefixed samples: convert from the start-code form.
          dec.decoder.configure({
            codec: H.avcCodecString(dec.sps),
            description: H.avcDecoderConfig(dec.sps, dec.pps),
            codedWidth: f.width, codedHeight: f.height,
            optimizeForLatency: true
          });
          dec.ready = true;
          if (dec.retry) { clearInterval(dec.retry); dec.retry = null; }
        } catch (e) {
          jsLog('H264 configure failed: ' + (e && e.message ? e.message : e));
          return;
        }
      }
    }
    if (!dec.ready) return;
    if (dec.decoder.state === 'closed') { resetDecoder(); startKeyframeRetry(); return; }
    dec.ts += 33333;
    try {
      dec.decoder.decode(new EncodedVideoChunk({
        type: f.keyframe ? 'key' : 'delta', timestamp: dec.ts, data: H.annexBToLengthPrefixed(f.payload)
      }));
    } catch (e) {
      jsLog('H264 decode failed: ' + (e && e.message ? e.message : e));
      if (dec.decoder.state === 'closed') { resetDecoder(); startKeyframeRetry(); }
    }
  }

  // Resetting the view: decoder state always; the counter and the picture
  // size where the caller asks for it.
  function resetRemoteView(full) {
    generation++;
    resetDecoder();
    jpegQueue = [];
    if (full) {
      framesDrawn = 0;
      screenW = 0;
      screenH = 0;
      lastViewport = null;
      if (canvas.width > 0) ctx.fillRect(0, 0, canvas.width, canvas.height);
    }
  }

  // Frame-rate meter. With the debugging flag on, the pictures drawn are also
  // written to the log every five seconds while a remote screen is shown, so
  // the drawing rate of the real window can be measured from outside.
  var meterSeconds = 0, meterFrames = 0;
  setInterval(function () {
    diag.fps = framesDrawn;
    if (DEVTOOLS && activeTab === 'session') {
      meterFrames += framesDrawn;
      if (++meterSeconds === 5) {
        jsLog('frame rate: ' + meterFrames + ' pictures in 5 s');
        meterSeconds = 0;
        meterFrames = 0;
      }
    }
    framesDrawn = 0;
    refreshTooltip();
  }, 1000);

  // ---- Remote view: input ----------------------------------------------------------

  function canSendInput() { return wsOpen() && screenW > 0 && screenH > 0; }
  function remotePoint(e) {
    return H.pointerToRemote(e.clientX, e.clientY, canvas.getBoundingClientRect(), screenW, screenH);
  }
  canvas.addEventListener('mousemove', function (e) {
    if (!canSendInput()) return;
    var p = remotePoint(e);
    if (p) send({ type: 'mouse_move', x: p.x, y: p.y });
  });
  canvas.addEventListener('mousedown', function (e) {
    e.preventDefault();
    canvas.focus();
    if (canSendInput()) send({ type: 'mouse_down', button: e.button });
  });
  canvas.addEventListener('mouseup', function (e) {
    if (canSendInput()) send({ type: 'mouse_up', button: e.button });
  });
  canvas.addEventListener('dblclick', function (e) {
    if (canSendInput()) send({ type: 'mouse_dblclick', button: e.button });
  });
  canvas.addEventListener('wheel', function (e) {
    e.preventDefault();
    if (canSendInput()) send({ type: 'mouse_wheel', delta: -Math.round(e.deltaY) });
  }, { passive: false });
  canvas.addEventListener('contextmenu', function (e) {
    e.preventDefault();
    if (canSendInput()) { send({ type: 'mouse_down', button: 2 }); send({ type: 'mouse_up', button: 2 }); }
  });
  $('remoteView').addEventListener('mousedown', function (e) {
    var t = e.target;
    if (t !== canvas && !(t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA'))) canvas.focus();
  }, true);

  var layout = new H.LayoutTracker();
  function typingInField() {
    var a = document.activeElement;
    return !!a && (a.tagName === 'INPUT' || a.tagName === 'TEXTAREA' || a.isContentEditable);
  }
  function onKey(e, down) {
    // Keys go to the remote screen only while it is shown and no field or
    // dialog of the page has the keyboard.
    if (activeTab !== 'session' || typingInField() || !$('dialogBackdrop').hidden || !$('joinOverlay').hidden) return;
    e.preventDefault();
    if (layout.onKey(down, e.key) === 'switch') {
      e.stopPropagation();
      send({ type: 'switch_layout' });
      return;
    }
    if (!canSendInput()) return;
    send(H.keyCommand(down ? 'key_down' : 'key_up', e));
  }
  document.addEventListener('keydown', function (e) { onKey(e, true); });
  document.addEventListener('keyup', function (e) { onKey(e, false); });

  // ---- Full screen -----------------------------------------------------------------

  function enterFullscreen() {
    if (document.body.classList.contains('fullscreen')) return;
    document.body.classList.add('fullscreen');
    send({ type: 'fullscreen' });
    $('fsToolbar').hidden = false;
    $('fsToolbar').style.left = '';
    $('fsToolbar').style.top = '';
    $('fsToolbar').style.transform = '';
    var s = sessionById(activeSessionId);
    $('fsHost').textContent = s ? H.sessionLabel(s) : '';
    refreshUpdateButton();
    setTimeout(fitCanvas, 100);
  }
  function leaveFullscreen() {
    if (!document.body.classList.contains('fullscreen')) return;
    document.body.classList.remove('fullscreen');
    send({ type: 'exit_fullscreen' });
    $('fsToolbar').hidden = true;
    refreshUpdateButton();
    setTimeout(fitCanvas, 100);
  }
  $('fullscreenBtn').addEventListener('click', enterFullscreen);
  $('fsExitBtn').addEventListener('click', leaveFullscreen);
  (function dragToolbar() {
    var bar = $('fsToolbar'), drag = null;
    $('fsDrag').addEventListener('mousedown', function (e) {
      e.preventDefault();
      var r = bar.getBoundingClientRect();
      drag = { dx: e.clientX - r.left, dy: e.clientY - r.top };
    });
    window.addEventListener('mousemove', function (e) {
      if (!drag) return;
      var r = bar.getBoundingClientRect();
      var x = Math.max(0, Math.min(window.innerWidth - r.width, e.clientX - drag.dx));
      var y = Math.max(0, Math.min(window.innerHeight - r.height, e.clientY - drag.dy));
      bar.style.transform = 'none';
      bar.style.left = x + 'px';
      bar.style.top = y + 'px';
    });
    window.addEventListener('mouseup', function () { drag = null; });
  })();

  // ---- Monitors --------------------------------------------------------------------

  var monitorTabs = {};        // session id -> [monitor records]
  var activeMonitor = null;    // {sessionId, index}
  function onMonitorList(m) {
    var list = Array.isArray(m.monitors) ? m.monitors.filter(function (x) { return x && typeof x === 'object'; }) : [];
    var s = sessionById(activeSessionId);
    if (!s) {
      for (var i = 0; i < sessions.length; i++) {
        var st = sessions[i].status;
        if (st === 'connected' || st === 'connecting' || st === 'reconnecting') { s = sessions[i]; break; }
      }
    }
    if (!s || list.length < 2 || (monitorTabs[s.id] && monitorTabs[s.id].length)) return;
    monitorTabs[s.id] = list.map(function (x) { return { index: num(x.index), primary: !!x.primary, name: str(x.name) }; });
    activeMonitor = { sessionId: s.id, index: num(m.selected) };
    renderTabs();
  }
  function chooseMonitor(sessionId, index) {
    send({ type: 'switch_session', session_id: sessionId });
    send({ type: 'select_monitor', monitor: index });
    activeSessionId = sessionId;
    activeMonitor = { sessionId: sessionId, index: index };
    resetRemoteView(false);
    if (canvas.width > 0) ctx.fillRect(0, 0, canvas.width, canvas.height);
    showRemote(true);
  }
  function closeMonitorTab(sessionId, index) {
    var list = (monitorTabs[sessionId] || []).filter(function (x) { return x.index !== index; });
    var wasShown = activeTab === 'session' && activeMonitor && activeMonitor.sessionId === sessionId && activeMonitor.index === index;
    if (list.length) monitorTabs[sessionId] = list; else delete monitorTabs[sessionId];
    if (!list.length && !(filesTab && filesTab.sessionId === sessionId)) {
      send({ type: 'close_session', session_id: sessionId });
      var other = Object.keys(monitorTabs)[0];
      if (other) chooseMonitor(other, monitorTabs[other][0].index);
      else if (filesTab) showFiles();
      else showHome();
      return;
    }
    if (wasShown) {
      if (list.length) chooseMonitor(sessionId, list[0].index); else showFiles();
    } else renderTabs();
  }

  // ---- Events ------------------------------------------------------------------------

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
    history: function (m) { history = Array.isArray(m.list) ? m.list : []; renderLists(); },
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

  // ---- The socket ------------------------------------------------------------------------

  function connect() {
    var token = window.__nrv_token || '';
    var sock = new WebSocket('ws://127.0.0.1:' + PORT + '/ws?token=' + encodeURIComponent(token));
    ws = sock;
    sock.binaryType = 'arraybuffer';
    sock.onopen = function () {
      var logs = pendingLogs;
      pendingLogs = [];
      logs.forEach(function (l) { sock.send(JSON.stringify({ type: 'js_log', msg: l })); });
      jsLog('page connected, version ' + APP_VERSION);
    };
    sock.onmessage = function (ev) {
      if (typeof ev.data !== 'string') { onBinary(ev.data); return; }
      try {
        var m = JSON.parse(ev.data);
        if (!m || typeof m !== 'object') return;
        var h = handlers[m.type];
        if (typeof h === 'function' && Object.prototype.hasOwnProperty.call(handlers, m.type)) h(m);
      } catch (e) { /* one bad message must not stop the page */ }
    };
    sock.onclose = function () {
      if (ws !== sock) return;
      resetDecoder();
      setTimeout(connect, 2000);
    };
    sock.onerror = function () { try { sock.close(); } catch (e) { /* closing anyway */ } };
  }

  renderLists();
  refreshClipboardButtons();
  refreshConnectButtons();
  connect();

  // For tests and diagnostics: the remote picture size and frame counter.
  window.__nrvPage = {
    screenSize: function () { return { width: screenW, height: screenH }; },
    activeTab: function () { return activeTab; },
    viewport: function () { return lastViewport; }
  };
})();
