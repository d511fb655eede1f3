// A small scripted stand-in for the program's local server, for the page
// tests that need viewer sessions: it serves the built page with its
// placeholders filled, accepts the page's socket, records every command the
// page sends and lets the test send events and pictures.
'use strict';
const fs = require('node:fs');
const http = require('node:http');
const WebSocket = require('ws');
const { PAGE_HTML, waitFor } = require('./support');

class ScriptedBackend {
  static async start() {
    const b = new ScriptedBackend();
    await new Promise((r) => b.server.listen(0, '127.0.0.1', r));
    b.port = b.server.address().port;
    return b;
  }

  constructor() {
    this.commands = [];
    this.sockets = [];
    this.server = http.createServer((req, res) => {
      const page = fs.readFileSync(PAGE_HTML, 'utf8')
        .replace('__PORT__', String(this.port)).replace('__INITIAL_THEME__', 'dark')
        .replace('__DEVTOOLS_ENABLED__', 'false').replace('__APP_VERSION__', 'test');
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(page);
    });
    this.wss = new WebSocket.Server({ server: this.server, path: '/ws' });
    this.wss.on('connection', (ws) => {
      this.sockets.push(ws);
      ws.on('message', (d, isBinary) => {
        if (isBinary) return;
        try { this.commands.push(JSON.parse(String(d))); } catch (e) { /* the page sends JSON only */ }
      });
      ws.send(JSON.stringify({ type: 'init', code: '900-800-700-600-500', password: 'pw', locked: false,
        clipboard: true, capture_method: 'x11', machine_name: 'stub', elevated: false }));
      ws.send(JSON.stringify({ type: 'relay_status', connected: true }));
    });
  }

  send(obj) { for (const ws of this.sockets) if (ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify(obj)); }
  sendBinary(buf) { for (const ws of this.sockets) if (ws.readyState === WebSocket.OPEN) ws.send(buf, { binary: true }); }
  connected() { return this.sockets.some((ws) => ws.readyState === WebSocket.OPEN); }

  of(type) { return this.commands.filter((c) => c.type === type); }
  clear() { this.commands = []; }
  async next(type, what, pred = () => true) {
    return waitFor(() => this.commands.find((c) => c.type === type && pred(c)), what || type);
  }

  async close() {
    for (const ws of this.sockets) ws.terminate();
    this.wss.close();
    await new Promise((r) => this.server.close(r));
  }
}

// A JPEG frame message (kind 1): 9-byte big-endian header, then the picture.
function jpegFrame(width, height, jpeg) {
  const head = Buffer.alloc(9);
  head[0] = 1;
  head.writeUInt16BE(width, 1);
  head.writeUInt16BE(height, 3);
  head.writeUInt32BE(jpeg.length, 5);
  return Buffer.concat([head, jpeg]);
}

// An H.264 frame message (kind 3): 10-byte header, then Annex-B data.
function h264Frame(width, height, keyframe, annexB) {
  const head = Buffer.alloc(10);
  head[0] = 3;
  head.writeUInt16BE(width, 1);
  head.writeUInt16BE(height, 3);
  head[5] = keyframe ? 1 : 0;
  head.writeUInt32BE(annexB.length, 6);
  return Buffer.concat([head, annexB]);
}

module.exports = { ScriptedBackend, jpegFrame, h264Frame };
