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

// The real program with its window on the test display, registered at the
// relay; its page port and access token are read from its configuration
// file (owner-only, in the test's own home).
async function startNorvane(relayPort) {
  const home = tempDir('norvane-home-');
  const app = new Child(NORVANE, [], {
    HOME: home, TMPDIR: home, NORVANE_RELAY_URL: `ws://127.0.0.1:${relayPort}/ws`, NO_AT_BRIDGE: '1',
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

// Opens the program's page in the browser the way the window does: the
// access token is handed over in a start-up script, never in the URL of
// the page. `before` runs in the page before its own script.
async function openPage(context, port, token, before) {
  const page = await context.newPage();
  await page.addInitScript((t) => {
    Object.defineProperty(window, '__nrv_token', { value: t, writable: false, configurable: false });
  }, token);
  if (before) await page.addInitScript(before);
  await page.goto(`http://localhost:${port}/`);
  return page;
}

module.exports = { CHROMIUM, NORVANE, RELAY, PAGE_HTML, tempDir, waitFor, launchBrowser, startRelay, startNorvane, openPage, Child };
