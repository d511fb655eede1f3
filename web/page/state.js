// The page's shared state, the few DOM helpers every part uses, and the
// diagnostics sent to the program's log. Loaded first: the later scripts use
// what is declared here. Everything a peer or the relay names (hosts,
// sessions, errors) is put into the page as text, never as markup.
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
var historyEntries = [];
var favorites = [];
var ownCodeValue = '';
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
