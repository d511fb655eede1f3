// The colour theme, and the developer keys and menu switched off unless
// developer tools are enabled.
'use strict';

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
