// The remote view in Chromium against the real back end: a real relay, two
// host instances on X servers of their own showing known pictures, and a
// viewer instance whose page Chromium opens. The page connects with the
// form, draws the hosts' screens, sends input in remote pixels and switches
// between the two sessions by their tabs.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const S = require('./support');

// Host A: four coloured quadrants on a 16:9 screen; host B: four other
// colours on a 4:3 one, so a switch changes both the picture and its size.
const RED = [255, 0, 0], GREEN = [0, 255, 0], BLUE = [0, 0, 255], YELLOW = [255, 255, 0];
const CYAN = [0, 255, 255], MAGENTA = [255, 0, 255], WHITE = [255, 255, 255], GREY = [128, 128, 128];
const hex = (c) => c.map((v) => v.toString(16).padStart(2, '0')).join('');
const QUADRANTS = [[0.25, 0.25], [0.75, 0.25], [0.25, 0.75], [0.75, 0.75]];

// The colours of the canvas at the middle of its four quadrants.
async function quadrantColours(page) {
  return page.evaluate((points) => {
    const c = document.getElementById('remoteCanvas');
    if (!(c.width > 0 && c.height > 0)) return null;
    const g = c.getContext('2d');
    return points.map(([fx, fy]) => Array.from(g.getImageData(Math.floor(c.width * fx), Math.floor(c.height * fy), 1, 1).data.slice(0, 3)));
  }, QUADRANTS);
}
function near(rgb, want, tol = 40) { return rgb.every((v, i) => Math.abs(v - want[i]) <= tol); }
async function shows(page, colours) {
  const got = await quadrantColours(page);
  return !!got && got.every((rgb, i) => near(rgb, colours[i]));
}

async function canvasBox(page) {
  return page.evaluate(() => {
    const c = document.getElementById('remoteCanvas');
    const r = c.getBoundingClientRect();
    const a = document.getElementById('canvasWrap').getBoundingClientRect();
    return { x: r.left, y: r.top, w: r.width, h: r.height, cw: c.width, ch: c.height,
      aw: Math.floor(a.width) - 2, ah: Math.floor(a.height) - 2 };
  });
}

test('the remote view with real hosts', async (t) => {
  const relay = await S.startRelay();
  const stops = [() => relay.stop()];
  t.after(async () => { for (const stop of stops.reverse()) await stop(); });
  const hostA = await S.startHost(relay, 1600, 900, [RED, GREEN, BLUE, YELLOW].map(hex));
  stops.push(() => hostA.stop());
  const hostB = await S.startHost(relay, 1024, 768, [CYAN, MAGENTA, WHITE, GREY].map(hex));
  stops.push(() => hostB.stop());
  const viewer = await S.startNorvane(relay.port);
  stops.push(() => viewer.stop());
  const browser = await S.launchBrowser();
  stops.push(() => browser.close());

  // Every command the page sends, in order, read from its socket.
  let sent = [];
  const page = await S.openPage(browser.context, viewer.port, viewer.token, null, (p) => {
    p.on('websocket', (ws) => ws.on('framesent', (f) => {
      if (typeof f.payload !== 'string') return;
      try { sent.push(JSON.parse(f.payload)); } catch (e) { /* not a command */ }
    }));
  });
  const nextSent = (type, what, pred = () => true) =>
    S.waitFor(() => sent.find((c) => c.type === type && pred(c)), what || type, 20000);
  await S.waitFor(async () => (await page.textContent('#relayText')) === 'Сервер: подключен', 'the relay indicator', 20000);

  // The id of the session tab shown now.
  const activeSession = () => S.waitFor(() => page.getAttribute('#tabBar .tab.active[data-session]', 'data-session'),
    'the active session tab');
  async function connect(host) {
    await page.fill('#codeInput', host.code);
    await page.fill('#passInput', host.password);
    sent = [];
    await page.click('#connectBtn');
    const cmd = await nextSent('connect_remote');
    assert.deepStrictEqual(cmd, { type: 'connect_remote', code: host.code, password: host.password });
  }

  await t.test('a wrong password is refused and the home view stays usable', async () => {
    await page.fill('#codeInput', hostA.code);
    await page.fill('#passInput', hostA.password + 'x');
    await page.click('#connectBtn');
    await S.waitFor(async () => (await page.textContent('#connectStatus')) === 'Ошибка подключения', 'the refusal', 30000);
    await page.waitForSelector('#homeView', { state: 'visible' });
    await page.waitForSelector('.toast.error');
    await S.waitFor(async () => !(await page.isDisabled('#connectBtn')), 'the connect button back', 10000);
  });

  await t.test('the form connects and the canvas shows the host\'s quadrants at its aspect', async () => {
    await connect(hostA);
    await page.waitForSelector('#remoteView', { state: 'visible', timeout: 30000 });
    await S.waitFor(() => shows(page, [RED, GREEN, BLUE, YELLOW]), 'host A\'s picture on the canvas', 30000);
    hostA.session = await activeSession();
    // Fitted to the area with the host's aspect; drawing size = displayed size; reported as the viewport.
    const box = await canvasBox(page);
    const scale = Math.min(box.aw / hostA.width, box.ah / hostA.height);
    const want = { width: Math.round(hostA.width * scale), height: Math.round(hostA.height * scale) };
    assert.deepStrictEqual({ width: box.cw, height: box.ch }, want);
    assert.deepStrictEqual({ width: Math.round(box.w), height: Math.round(box.h) }, want);
    const vp = await nextSent('viewport', 'the viewport', (c) => c.width === want.width);
    assert.deepStrictEqual(vp, { type: 'viewport', ...want });
    assert.deepStrictEqual(await page.evaluate(() => window.__nrvPage.screenSize()),
      { width: hostA.width, height: hostA.height });
  });

  await t.test('the mouse is sent in the host\'s pixels with its buttons', async () => {
    const box = await canvasBox(page);
    for (const [fx, fy] of [[0.5, 0.5], [0.25, 0.75], [0.9, 0.1]]) {
      sent = [];
      await page.mouse.move(box.x + box.w * fx, box.y + box.h * fy);
      const want = { x: Math.round(hostA.width * fx), y: Math.round(hostA.height * fy) };
      const mv = await nextSent('mouse_move', `the move to ${fx},${fy}`,
        (c) => Math.abs(c.x - want.x) <= 3 && Math.abs(c.y - want.y) <= 3);
      assert.ok(mv, JSON.stringify({ want, sent }));
    }
    for (const [button, number] of [['left', 0], ['middle', 1], ['right', 2]]) {
      sent = [];
      await page.mouse.down({ button });
      await page.mouse.up({ button });
      await nextSent('mouse_up', `the ${button} release`);
      assert.deepStrictEqual(sent.find((c) => c.type === 'mouse_down'), { type: 'mouse_down', button: number }, button);
      assert.deepStrictEqual(sent.find((c) => c.type === 'mouse_up'), { type: 'mouse_up', button: number }, button);
    }
    sent = [];
    await page.mouse.wheel(0, 120);
    assert.deepStrictEqual(await nextSent('mouse_wheel'), { type: 'mouse_wheel', delta: -120 });
  });

  await t.test('keys are sent with their key codes; Alt+Shift switches the layout', async () => {
    const cases = [['a', 65, 'KeyA'], ['Enter', 13, 'Enter'], ['F2', 113, 'F2'], ['ArrowLeft', 37, 'ArrowLeft'],
      ['Digit7', 55, 'Digit7']];
    for (const [key, keyCode, code] of cases) {
      sent = [];
      await page.keyboard.press(key);
      await nextSent('key_up', key);
      const keys = sent.filter((c) => c.type === 'key_down' || c.type === 'key_up');
      assert.deepStrictEqual(keys, [{ type: 'key_down', key: keyCode, scan: 0, code },
        { type: 'key_up', key: keyCode, scan: 0, code }], key);
    }
    sent = [];
    await page.keyboard.down('Alt');
    await page.keyboard.down('Shift');
    await page.keyboard.up('Shift');
    await page.keyboard.up('Alt');
    await nextSent('key_up', 'Alt released', (c) => c.code === 'AltLeft');
    assert.strictEqual(sent.filter((c) => c.type === 'switch_layout').length, 1);
    assert.deepStrictEqual(sent.filter((c) => c.type === 'key_down').map((c) => c.code), ['AltLeft']);
  });

  await t.test('two sessions: the tabs switch the picture and its size', async () => {
    await page.click('#tabBar .tab[data-tab="home"]');
    await page.waitForSelector('#homeView', { state: 'visible' });
    await connect(hostB);
    await S.waitFor(() => shows(page, [CYAN, MAGENTA, WHITE, GREY]), 'host B\'s picture', 30000);
    hostB.session = await activeSession();
    assert.notStrictEqual(hostB.session, hostA.session);
    const tabs = [[hostA, [RED, GREEN, BLUE, YELLOW]], [hostB, [CYAN, MAGENTA, WHITE, GREY]],
      [hostA, [RED, GREEN, BLUE, YELLOW]]];
    for (const [host, colours] of tabs) {
      const id = host.session;
      sent = [];
      await page.click(`#tabBar .tab[data-session="${id}"] .tabLabel`);
      await nextSent('switch_session', 'the switch to ' + id, (c) => c.session_id === id);
      await S.waitFor(() => shows(page, colours), `the picture of ${id}`, 20000);
      const box = await canvasBox(page);
      assert.ok(Math.abs(box.cw / box.ch - host.width / host.height) < 0.02, JSON.stringify(box));
      assert.match(await page.getAttribute(`#tabBar .tab[data-session="${id}"]`, 'class'), /active/);
    }
  });

  await t.test('closing both sessions hides the tab bar and shows the home view', async () => {
    for (const id of [hostB.session, hostA.session]) {
      sent = [];
      await page.click(`#tabBar .tab[data-session="${id}"] button.close`);
      await nextSent('close_session', 'the close of ' + id, (c) => c.session_id === id);
    }
    await page.waitForSelector('#tabBar', { state: 'hidden', timeout: 20000 });
    await page.waitForSelector('#homeView', { state: 'visible' });
    assert.strictEqual(await page.isHidden('#remoteView'), true);
  });
});
