// The remote view in Chromium against a scripted stand-in for the program's
// local server (scripted_backend.js): viewer sessions are driven by the
// test, since these tests need sessions that only a connected viewer has.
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

  await t.test('the first picture of a size is fitted with its aspect, reported as viewport, and drawn', async () => {
    backend.clear();
    const jpeg = await makeJpeg(page, 1920, 1080, ['#ff0000', '#0000ff']);
    backend.sendBinary(jpegFrame(1920, 1080, jpeg));
    const vp = await backend.next('viewport');
    const area = await page.evaluate(() => {
      const r = document.getElementById('canvasWrap').getBoundingClientRect();
      return { w: Math.floor(r.width) - 2, h: Math.floor(r.height) - 2 };
    });
    const scale = Math.min(area.w / 1920, area.h / 1080);
    assert.deepStrictEqual({ w: vp.width, h: vp.height }, { w: Math.round(1920 * scale), h: Math.round(1080 * scale) });
    const box = await page.evaluate(() => {
      const c = document.getElementById('remoteCanvas');
      const r = c.getBoundingClientRect();
      return { w: c.width, h: c.height, dw: r.width, dh: r.height };
    });
    assert.deepStrictEqual(box, { w: vp.width, h: vp.height, dw: vp.width, dh: vp.height });
    await S.waitFor(async () => near(await pixel(page, 0.25, 0.5), RED) && near(await pixel(page, 0.75, 0.5), BLUE),
      'the picture on the canvas');
  });

  await t.test('mouse and keys are sent in remote pixels and key codes', async () => {
    const r = await page.evaluate(() => {
      const b = document.getElementById('remoteCanvas').getBoundingClientRect();
      return { x: b.left, y: b.top, w: b.width, h: b.height };
    });
    backend.clear();
    await page.mouse.move(r.x + r.w / 2, r.y + r.h / 2);
    const mv = await backend.next('mouse_move');
    assert.ok(Math.abs(mv.x - 960) <= 2 && Math.abs(mv.y - 540) <= 2, JSON.stringify(mv));
    await page.mouse.move(r.x + 1, r.y + 1);
    await backend.next('mouse_move', 'the corner', (c) => c.x <= 4 && c.y <= 4);
    await page.mouse.down();
    await page.mouse.up();
    await backend.next('mouse_up');
    assert.deepStrictEqual(backend.of('mouse_down')[0], { type: 'mouse_down', button: 0 });
    await page.mouse.wheel(0, 120);
    const wheel = await backend.next('mouse_wheel');
    assert.ok(wheel.delta < 0, JSON.stringify(wheel));

    backend.clear();
    await page.keyboard.press('a');
    await backend.next('key_up');
    assert.deepStrictEqual(backend.of('key_down'), [{ type: 'key_down', key: 65, scan: 0, code: 'KeyA' }]);

    backend.clear();
    await page.keyboard.down('Alt');
    await page.keyboard.down('Shift');
    await page.keyboard.up('Shift');
    await page.keyboard.up('Alt');
    await backend.next('key_up', 'Alt released', (c) => c.code === 'AltLeft');
    assert.strictEqual(backend.of('switch_layout').length, 1);
    assert.deepStrictEqual(backend.of('key_down').map((c) => c.code), ['AltLeft']);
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

  await t.test('a picture of another size refits the canvas before it is drawn', async () => {
    backend.clear();
    const square = await makeJpeg(page, 800, 800, ['#0000ff']);
    backend.sendBinary(jpegFrame(800, 800, square));
    const vp = await backend.next('viewport');
    assert.strictEqual(vp.width, vp.height);
    await S.waitFor(async () => near(await pixel(page, 0.5, 0.5), BLUE), 'the square picture');
  });

  await t.test('choosing another session tab switches the picture', async () => {
    backend.send({ type: 'session_list', sessions: [sessionInfo('s1', 'first'), sessionInfo('s2', 'second')], active_id: 's1' });
    await page.waitForSelector('#tabBar .tab[data-session="s2"]');
    backend.clear();
    await page.click('#tabBar .tab[data-session="s2"] .tabLabel');
    await backend.next('switch_session', 'the switch', (c) => c.session_id === 's2');
    backend.send({ type: 'session_switched', session_id: 's2' });
    backend.send({ type: 'session_list', sessions: [sessionInfo('s1', 'first'), sessionInfo('s2', 'second')], active_id: 's2' });
    const green = await makeJpeg(page, 1280, 720, ['#00ff00']);
    backend.sendBinary(jpegFrame(1280, 720, green));
    await S.waitFor(async () => near(await pixel(page, 0.5, 0.5), GREEN), 'the second session\'s picture');
    assert.match(await page.getAttribute('#tabBar .tab[data-session="s2"]', 'class'), /active/);
    assert.doesNotMatch(await page.getAttribute('#tabBar .tab[data-session="s1"]', 'class'), /active/);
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

  await t.test('with no session left the tab bar hides and the home view shows', async () => {
    backend.send({ type: 'agent_status', status: 'disconnected' });
    backend.send({ type: 'session_list', sessions: [], active_id: '' });
    await page.waitForSelector('#tabBar', { state: 'hidden' });
    assert.strictEqual(await page.isVisible('#homeView'), true);
    assert.strictEqual(await page.isHidden('#remoteView'), true);
  });
});
