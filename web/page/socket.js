// The socket to the back end, reopened when it drops; then the page starts.
'use strict';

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
