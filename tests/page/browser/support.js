// What the browser tests share: Debian's Chromium driven by playwright-core
// (never a downloaded browser), the real relay and the real program started
// with a home of their own, and waiting for conditions instead of sleeping.
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const CHROMIUM = process.env.NORVANE_CHROMIUM || '/usr/bin/chromium';
const BUILD = process.env.NORVANE_BUILD_DIR || path.resolve(__dirname, '../../../build');
const NORVANE = process.env.NORVANE_BINARY || path.join(BUILD, 'src/app/norvane');
const RELAY = process.env.NORVANE_RELAY_BINARY || path.join(BUILD, 'relay/norvane-relay');
const PAGE_HTML = process.env.NORVANE_PAGE_HTML || path.join(BUILD, 'src/app/page.html');
const PAINT = process.env.NORVANE_PAINT_SCREEN_BINARY || path.join(BUILD, 'tests/support/norvane-paint-screen');

function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

async function waitFor(cond, what, timeoutMs = 15000, stepMs = 50) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try { last = await cond(); } catch (e) { last = undefined; }
    if (last) return last;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, stepMs));
  }
}

// A fresh browser profile per launch; removed at close.
async function launchBrowser() {
  const profile = tempDir('norvane-chromium-');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1280, height: 800 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  return {
    context,
    async close() {
      await context.close().catch(() => {});
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

class Child {
  constructor(file, args, env) {
    this.out = '';
    this.proc = spawn(file, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    this.proc.stdout.on('data', (d) => { this.out += d; });
    this.proc.stderr.on('data', (d) => { this.out += d; });
    this.exited = new Promise((r) => this.proc.on('exit', (code, sig) => r({ code, sig })));
  }
  async stop() {
    if (this.proc.exitCode !== null || this.proc.signalCode !== null) return;
    this.proc.kill('SIGTERM');
    const t = setTimeout(() => this.proc.kill('SIGKILL'), 10000);
    await this.exited;
    clearTimeout(t);
  }
}

async function startRelay() {
  const relay = new Child(RELAY, ['-listen', '127.0.0.1:0'], {});
  const m = await waitFor(() => /listening on 127\.0\.0\.1:(\d+)/.exec(relay.out), 'the relay to listen');
  relay.port = Number(m[1]);
  return relay;
}

// The real program with its window on the test display (or on `env.DISPLAY`),
// registered at the relay; its page port and access token are read from its
// configuration file (owner-only, in the test's own home).
async function startNorvane(relayPort, env = {}, args = []) {
  const home = tempDir('norvane-home-');
  const app = new Child(NORVANE, args, {
    HOME: home, TMPDIR: home, NORVANE_RELAY_URL: `ws://127.0.0.1:${relayPort}/ws`, NO_AT_BRIDGE: '1', ...env,
  });
  app.home = home;
  const configPath = path.join(home, '.config/Norvane/norvane.json');
  const cfg = await waitFor(() => {
    const c = JSON.parse(fs.readFileSync(configPath, 'utf8'));
    return c.port && c.token ? c : null;
  }, 'the program to serve its page', 30000);
  app.port = Number(cfg.port);
  app.token = cfg.token;
  app.log = () => { try { return fs.readFileSync(path.join(home, '.config/Norvane/Logs/norvane.log'), 'utf8'); } catch (e) { return ''; } };
  const stop = app.stop.bind(app);
  app.stop = async () => { await stop(); fs.rmSync(home, { recursive: true, force: true }); };
  return app;
}

// What a page receives first: the program's own `init` with its code and
// password (read by a client without an Origin, like a second instance).
async function firstInit(app) {
  const WebSocket = require('ws');
  const ws = new WebSocket(`ws://127.0.0.1:${app.port}/ws?token=${app.token}`);
  try {
    return await new Promise((resolve, reject) => {
      ws.on('message', (d) => { try { const m = JSON.parse(String(d)); if (m.type === 'init') resolve(m); } catch (e) { /* a picture */ } });
      ws.once('error', reject);
    });
  } finally {
    ws.terminate();
  }
}

// An X server of its own (Xvfb picks a free display number itself).
async function startXvfb(width, height) {
  const x = new Child('Xvfb', ['-displayfd', '1', '-noreset', '-nolisten', 'tcp', '-screen', '0', `${width}x${height}x24`], {});
  const m = await waitFor(() => /^(\d+)$/m.exec(x.out), 'Xvfb to start');
  x.display = ':' + m[1];
  return x;
}

// Covers a display with a known picture until stopped (norvane-paint-screen:
// one colour, four quadrants, or an image that may scroll).
async function paintScreen(display, args) {
  const p = new Child(PAINT, args, { DISPLAY: display });
  await waitFor(() => p.out.includes('painted'), 'the picture on ' + display);
  return p;
}

// A host: the program on an X server of its own whose screen shows a known
// picture, registered at the relay; `code` and `password` are those a
// viewer types in.
async function startHost(relay, width, height, paintArgs) {
  const x = await startXvfb(width, height);
  let app;
  let paint;
  try {
    app = await startNorvane(relay.port, { DISPLAY: x.display });
    // Painted once the window is up, so that the picture covers it.
    await waitFor(() => app.log().includes('[JS] page connected'), 'the host\'s page', 60000);
    paint = await paintScreen(x.display, paintArgs);
    const init = await firstInit(app);
    await waitFor(() => relay.out.includes('host registered session ' + init.code), 'the host at the relay', 30000);
    return {
      app, code: init.code, password: init.password, width, height, display: x.display,
      async stop() { await app.stop(); await paint.stop(); await x.stop(); },
    };
  } catch (e) {
    if (app) await app.stop();
    if (paint) await paint.stop();
    await x.stop();
    throw e;
  }
}

// Opens the program's page in the browser the way the window does: the
// access token is handed over in a start-up script, never in the URL of
// the page. `before` runs in the page before its own script; `onPage` gets
// the page before it loads (to watch its socket from the start).
async function openPage(context, port, token, before, onPage) {
  const page = await context.newPage();
  if (onPage) onPage(page);
  await page.addInitScript((t) => {
    Object.defineProperty(window, '__nrv_token', { value: t, writable: false, configurable: false });
  }, token);
  if (before) await page.addInitScript(before);
  await page.goto(`http://localhost:${port}/`);
  return page;
}

module.exports = {
  CHROMIUM, NORVANE, RELAY, PAGE_HTML, PAINT, tempDir, waitFor, launchBrowser, startRelay, startNorvane, firstInit,
  startXvfb, paintScreen, startHost, openPage, Child,
};
