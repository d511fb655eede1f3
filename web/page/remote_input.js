// The remote view: pointer and keyboard input sent to the remote screen.
'use strict';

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
