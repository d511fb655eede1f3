// A real remote session in the real window, for the screenshot script and
// the remote-view frame-rate benchmark: a local relay, a host instance on an
// X server of its own showing a desktop-like picture, and a viewer instance
// whose window is on $DISPLAY, connected to the host the way its page does.
//
//   node remote_session.js screenshot OUT.png    the viewer's screen, once the picture is drawn
//   node remote_session.js fps [SECONDS]         pictures drawn per second in the viewer's window,
//                                                the host's picture scrolling all the time
//
// The viewer runs with its debugging flag, with which its page logs the
// pictures it drew every five seconds.
'use strict';
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const WebSocket = require('ws');
const S = require('./browser/support');

// A desktop: a wallpaper, two windows with title bars and text, a panel.
function makeDesktop(file, width, height) {
  const draw = (...a) => ['-draw', a.join(' ')];
  const lines = ['Квартальный отчёт', 'Выручка: 1 284 000', 'Расходы: 932 500', 'Прибыль: 351 500'];
  execFileSync('convert', [
    '-size', `${width}x${height}`, 'gradient:#27445f-#6f9ab5',
    '-fill', '#f4f4f0', ...draw('roundrectangle 140,110 1060,720 6,6'),
    '-fill', '#3b6ea5', ...draw('rectangle 140,110 1060,150'),
    '-fill', '#ffffff', '-font', 'DejaVu-Sans', '-pointsize', '20', ...draw("text 156,138 'report.txt — Редактор'"),
    '-fill', '#222222', '-pointsize', '26',
    ...lines.flatMap((l, i) => draw(`text 180,${210 + i * 48} '${l}'`)),
    '-fill', '#e8eef4', ...draw('roundrectangle 900,380 1760,960 6,6'),
    '-fill', '#2f7d4f', ...draw('rectangle 900,380 1760,420'),
    '-fill', '#ffffff', '-pointsize', '20', ...draw("text 916,408 'Графики'"),
    '-fill', '#d9822b', ...draw('rectangle 960,800 1040,920'), ...draw('rectangle 1080,700 1160,920'),
    '-fill', '#3b6ea5', ...draw('rectangle 1200,560 1280,920'), ...draw('rectangle 1320,640 1400,920'),
    '-fill', '#2f7d4f', ...draw('rectangle 1440,480 1520,920'), ...draw('rectangle 1560,600 1640,920'),
    '-fill', '#1c1f24', ...draw(`rectangle 0,${height - 44} ${width},${height}`),
    '-fill', '#e0e0e0', '-pointsize', '18', ...draw(`text ${width - 90},${height - 16} '12:45'`),
    '-depth', '8', `ppm:${file}`,
  ]);
}

// The number of pictures drawn in each five seconds so far, from the
// viewer's log.
function drawnPerFive(viewer) {
  return [...viewer.log().matchAll(/\[JS\] frame rate: (\d+) pictures in 5 s/g)].map((m) => Number(m[1]));
}

async function startSession({ scroll }) {
  const work = S.tempDir('norvane-remote-');
  const picture = path.join(work, 'desktop.ppm');
  makeDesktop(picture, 1920, 1080);
  const relay = await S.startRelay();
  const stops = [() => relay.stop(), () => fs.rmSync(work, { recursive: true, force: true })];
  const stop = async () => {
    for (const s of stops.reverse()) {
      try { await s(); } catch (e) { /* stopping the rest anyway */ }
    }
  };
  try {
    const host = await S.startHost(relay, 1920, 1080, [...(scroll ? ['--scroll', String(scroll)] : []), '--image', picture]);
    stops.push(() => host.stop());
    const viewer = await S.startNorvane(relay.port, {}, ['--enable-devtools']);
    stops.push(() => viewer.stop());
    await S.waitFor(() => viewer.log().includes('[JS] page connected'), 'the viewer\'s window', 60000);

    // The command the page's form sends, over the viewer's local socket;
    // the window's own page shows the session that it starts.
    const ws = new WebSocket(`ws://127.0.0.1:${viewer.port}/ws?token=${viewer.token}`);
    const session = { relay, host, viewer, received: 0, status: '' };
    ws.on('message', (d, binary) => {
      if (binary) { session.received++; return; }
      try {
        const m = JSON.parse(String(d));
        if (m.type === 'agent_status') session.status = m.status;
      } catch (e) { /* not an event */ }
    });
    stops.push(async () => ws.terminate());
    await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
    ws.send(JSON.stringify({ type: 'connect_remote', code: host.code, password: host.password }));
    await S.waitFor(() => session.status === 'connected', 'the session to connect', 30000);
    await S.waitFor(() => drawnPerFive(viewer).some((n) => n > 0), 'pictures drawn in the window', 30000);
    session.stop = stop;
    return session;
  } catch (e) {
    await stop();
    throw e;
  }
}

async function screenshot(out) {
  const s = await startSession({ scroll: 0 });
  try {
    // The newest picture is drawn; let the window settle on it.
    await new Promise((r) => setTimeout(r, 2000));
    execFileSync('import', ['-window', 'root', out]);
    console.log('screenshot: wrote ' + out);
  } finally {
    await s.stop();
  }
}

async function fps(seconds) {
  const s = await startSession({ scroll: 8 });
  try {
    const skip = drawnPerFive(s.viewer).length;
    const receivedAt = s.received;
    const started = Date.now();
    const periods = Math.max(1, Math.round(seconds / 5));
    await S.waitFor(() => drawnPerFive(s.viewer).length >= skip + periods, 'the measurement', seconds * 1000 + 20000, 200);
    const elapsed = (Date.now() - started) / 1000;
    const drawn = drawnPerFive(s.viewer).slice(skip, skip + periods).map((n) => n / 5);
    const mean = drawn.reduce((a, b) => a + b, 0) / drawn.length;
    console.log('remote view, host 1920x1080 scrolling desktop, viewer window on ' + process.env.DISPLAY);
    console.log('pictures drawn per second, each 5 s: ' + drawn.map((v) => v.toFixed(1)).join(' '));
    console.log(`pictures drawn per second, mean over ${drawn.length * 5} s: ${mean.toFixed(1)}`);
    console.log(`pictures reaching a second page client per second: ${((s.received - receivedAt) / elapsed).toFixed(1)}`);
  } finally {
    await s.stop();
  }
}

const [mode, arg] = process.argv.slice(2);
const run = mode === 'screenshot' && arg ? screenshot(arg)
  : mode === 'fps' ? fps(Number(arg) > 0 ? Number(arg) : 30)
    : Promise.reject(new Error('usage: remote_session.js screenshot OUT.png | fps [SECONDS]'));
run.catch((e) => { console.error('remote_session: ' + (e && e.message ? e.message : e)); process.exitCode = 1; });
