// The remote view in Chromium against a scripted stand-in for the program's
// local server (scripted_backend.js), for what real hosts do not produce on
// demand: hostile names from a peer, bursts of pictures faster than the page
// draws, and H.264 (the hosts here stream JPEG). Fitting, input, session tabs
// and closing run against real hosts in remote_view.test.js.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const S = require('./support');
const { ScriptedBackend, jpegFrame, h264Frame } = require('./scripted_backend');

// A JPEG of width x height made by the browser: vertical stripes of the
// given colours, left to right.
async function makeJpeg(page, width, height, colors) {
  const b64 = await page.evaluate(({ width, height, colors }) => {
    const c = document.createElement('canvas');
    c.width = width; c.height = height;
    const g = c.getContext('2d');
    colors.forEach((col, i) => {
      g.fillStyle = col;
      g.fillRect(Math.floor(i * width / colors.length), 0, Math.ceil(width / colors.length), height);
    });
    return c.toDataURL('image/jpeg', 0.95).split(',')[1];
  }, { width, height, colors });
  return Buffer.from(b64, 'base64');
}

// The colour of the canvas at a fraction of its size, as [r, g, b].
async function pixel(page, fx, fy) {
  return page.evaluate(({ fx, fy }) => {
    const c = document.getElementById('remoteCanvas');
    const d = c.getContext('2d').getImageData(Math.floor(c.width * fx), Math.floor(c.height * fy), 1, 1).data;
    return [d[0], d[1], d[2]];
  }, { fx, fy });
}
function near(rgb, want, tol = 40) { return rgb.every((v, i) => Math.abs(v - want[i]) <= tol); }
const RED = [255, 0, 0], BLUE = [0, 0, 255], GREEN = [0, 255, 0];

function sessionInfo(id, hostName, status = 'connected') {
  return { id, code: '111-222-333-444-55' + id.slice(-1), status, host_name: hostName, display_name: '', active: false };
}

test('the remote view with scripted sessions', async (t) => {
  const backend = await ScriptedBackend.start();
  const browser = await S.launchBrowser();
  t.after(async () => { await browser.close(); await backend.close(); });
  const page = await browser.context.newPage();
  await page.goto(`http://localhost:${backend.port}/`);
  await S.waitFor(async () => (await page.textContent('#relayText')) === 'Сервер: подключен', 'the page to connect');

  const hostile = '<img src=x onerror="window.__owned=1">pc';
  backend.send({ type: 'session_list', sessions: [sessionInfo('s1', hostile)], active_id: 's1' });
  backend.send({ type: 'agent_status', status: 'connected', session_id: 's1' });
  await page.waitForSelector('#remoteView', { state: 'visible' });

  await t.test('names from a peer are shown as text', async () => {
    assert.strictEqual(await page.textContent('#tabBar .tab[data-session="s1"] .tabLabel'), hostile);
    assert.strictEqual(await page.locator('#tabBar img').count(), 0);
    backend.send({ type: 'toast', msg: '<b>bold</b>', toast_type: 'error' });
    await page.waitForSelector('.toast.error');
    assert.strictEqual(await page.textContent('.toast.error'), '<b>bold</b>');
    assert.strictEqual(await page.evaluate(() => window.__owned), undefined);
  });

  await t.test('of many pictures in a burst the newest is what stays on screen', async () => {
    const red = await makeJpeg(page, 1920, 1080, ['#ff0000']);
    const green = await makeJpeg(page, 1920, 1080, ['#00ff00']);
    for (let i = 0; i < 40; i++) backend.sendBinary(jpegFrame(1920, 1080, i % 2 ? red : green));
    backend.sendBinary(jpegFrame(1920, 1080, green));
    await S.waitFor(async () => near(await pixel(page, 0.5, 0.5), GREEN), 'the newest picture');
    await new Promise((r) => setTimeout(r, 300));  // nothing older may be drawn after it
    assert.ok(near(await pixel(page, 0.5, 0.5), GREEN));
  });

  await t.test('H.264 pictures are drawn through the web decoder from start-code form', async (tt) => {
    // The browser encodes a picture to Annex-B itself; without an H.264
    // encoder in this browser there is nothing to feed.
    const encoded = await page.evaluate(async () => {
      if (typeof VideoEncoder === 'undefined') return null;
      const chunks = [];
      let failed = null;
      const enc = new VideoEncoder({
        output: (c) => { const b = new Uint8Array(c.byteLength); c.copyTo(b); chunks.push({ key: c.type === 'key', data: Array.from(b) }); },
        error: (e) => { failed = String(e); },
      });
      try {
        enc.configure({ codec: 'avc1.42001f', width: 640, height: 480, avc: { format: 'annexb' }, framerate: 30 });
      } catch (e) { return null; }
      const c = new OffscreenCanvas(640, 480);
      const g = c.getContext('2d');
      for (let i = 0; i < 3; i++) {
        g.fillStyle = '#ff0000'; g.fillRect(0, 0, 640, 480);
        const f = new VideoFrame(c, { timestamp: i * 33333 });
        enc.encode(f, { keyFrame: i === 0 });
        f.close();
      }
      try { await enc.flush(); } catch (e) { return null; }
      return failed ? null : chunks;
    });
    if (!encoded || !encoded.length) { tt.skip('this browser has no H.264 encoder to make the test stream'); return; }
    backend.clear();
    // A delta picture first: nothing may be drawn until the parameter sets come.
    const blue = await makeJpeg(page, 640, 480, ['#0000ff']);
    backend.sendBinary(jpegFrame(640, 480, blue));
    await S.waitFor(async () => near(await pixel(page, 0.5, 0.5), BLUE), 'the blue start');
    const delta = encoded.find((c) => !c.key);
    if (delta) backend.sendBinary(h264Frame(640, 480, false, Buffer.from(delta.data)));
    await new Promise((r) => setTimeout(r, 200));
    assert.ok(near(await pixel(page, 0.5, 0.5), BLUE), 'a delta picture without parameter sets was drawn');
    for (const c of encoded) backend.sendBinary(h264Frame(640, 480, c.key, Buffer.from(c.data)));
    await S.waitFor(async () => near(await pixel(page, 0.5, 0.5), RED), 'the decoded H.264 picture', 10000);
    assert.strictEqual(backend.of('request_jpeg').length, 0);
  });
});
