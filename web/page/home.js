// The home view: this machine's code and password, and the connect form
// with its suggestions, history and favourites.
'use strict';

function showOwnCode(code) {
  ownCodeValue = str(code);
  $('ownCode').textContent = ownCodeValue || '—';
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
$('ownCode').addEventListener('click', function () { if (ownCodeValue) copyWithToast(ownCodeValue, 'Код'); });
$('copyCodeBtn').addEventListener('click', function () { if (ownCodeValue) copyWithToast(ownCodeValue, 'Код'); });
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
  if (!ownCodeValue) { alertDialog('Код сессии ещё не получен', { title: 'Нет кода', icon: 'warning' }); return; }
  if (copyText(H.buildLink(ownCodeValue, shownPassword))) toast('Ссылка скопирована', 'ok');
});

// ---- Connect form, history, favourites -----------------------------------------

var codeField = $('codeInput');
var suggestionItems = [];
var suggestionIndex = -1;

codeField.addEventListener('input', function () {
  var f = H.formatCodeInput(codeField.value, codeField.selectionStart);
  if (f && f.text !== codeField.value) {
    codeField.value = f.text;
    codeField.setSelectionRange(f.caret, f.caret);
  }
  openSuggestions();
});
function openSuggestions() {
  suggestionItems = H.matchSuggestions(codeField.value, historyEntries, favorites);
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
codeField.addEventListener('focus', openSuggestions);
codeField.addEventListener('blur', function () { setTimeout(closeSuggestions, 150); });
codeField.addEventListener('keydown', function (e) {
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
  codeField.value = str(code);
  $('passInput').value = str(pass);
}

function connectNow(fileOnly) {
  var code = codeField.value.trim();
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
  var hs = H.sortHistory(historyEntries), fs = H.sortFavorites(favorites);
  if (!hs.length) hl.appendChild(el('div', 'empty', 'Нет недавних сессий'));
  hs.forEach(function (e) { hl.appendChild(entryRow(e, false)); });
  if (!fs.length) fl.appendChild(el('div', 'empty', 'Нет избранных сессий'));
  fs.forEach(function (e) { fl.appendChild(entryRow(e, true)); });
}
