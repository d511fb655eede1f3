// Full screen and its draggable toolbar.
'use strict';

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
