// Requests of other viewers to join this machine: approve, reject, or time
// out as rejected.
'use strict';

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
