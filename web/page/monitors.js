// A tab per monitor of a host with several screens.
'use strict';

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
