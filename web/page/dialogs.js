// Toasts, the one modal dialog (alert, confirm, prompt) and copying text.
'use strict';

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
