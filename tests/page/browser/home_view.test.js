// The page in Chromium against the real program and a real relay: the home
// view, join requests from a viewer that has no password, and the theme.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const WebSocket = require('ws');
const S = require('./support');

// A client of the relay that asks to join a host without the password, the
// way a viewer does; collects what the relay answers.
class RelayViewer {
  constructor(port) {
    this.messages = [];
    this.ws = new WebSocket(`ws://127.0.0.1:${port}/ws`);
    this.ws.on('message', (d) => { try { this.messages.push(JSON.parse(String(d))); } catch (e) { /* not ours */ } });
    this.opened = new Promise((resolve, reject) => { this.ws.once('open', resolve); this.ws.once('error', reject); });
  }
  async join(code, name) {
    await this.opened;
    this.ws.send(JSON.stringify({ type: 'join', session: code, password: '', host_name: name, version: 'test' }));
    await S.waitFor(() => this.got('join_pending'), 'join_pending');
  }
  got(type) { return this.messages.find((m) => m.type === type); }
  close() { this.ws.terminate(); }
}

test('the page with the real program', async (t) => {
  const relay = await S.startRelay();
  const app = await S.startNorvane(relay.port);
  const browser = await S.launchBrowser();
  t.after(async () => { await browser.close(); await app.stop(); await relay.stop(); });

  const page = await S.openPage(browser.context, app.port, app.token, () => {
    window.__themeCalls = [];
    window.setTheme = (v) => { window.__themeCalls.push(v); return Promise.resolve('ok'); };
  });
  // Registered at the relay (the program's status tick reports it).
  await S.waitFor(async () => (await page.textContent('#relayText')) === 'Сервер: подключен', 'the relay indicator', 20000);

  await t.test('the home view shows the code and password from init', async () => {
    const init = await S.firstInit(app);
    assert.match(init.code, /^\d{3}-\d{3}-\d{3}-\d{3}-\d{3}$/);
    await S.waitFor(async () => (await page.textContent('#ownCode')) === init.code, 'the code on the page');
    assert.strictEqual(await page.inputValue('#ownPass'), init.password);
    assert.strictEqual(await page.textContent('#hostStatus'), 'Ожидание подключения...');
    assert.strictEqual(await page.isDisabled('#connectBtn'), false);
    assert.strictEqual(await page.isHidden('#tabBar'), true);
    assert.strictEqual(await page.textContent('#historyList'), 'Нет недавних сессий');
    assert.strictEqual(await page.textContent('#favoritesList'), 'Нет избранных сессий');
  });

  await t.test('a join request shows the dialog and approving it admits the viewer', async () => {
    const code = await page.textContent('#ownCode');
    const viewer = new RelayViewer(relay.port);
    t.after(() => viewer.close());
    await viewer.join(code, 'viewer-pc');
    await page.waitForSelector('#joinOverlay', { state: 'visible' });
    assert.strictEqual(await page.textContent('#joinOverlay h3'), 'Запрос на подключение');
    await page.click('#joinApproveBtn');
    await page.waitForSelector('#joinOverlay', { state: 'hidden' });
    const joined = await S.waitFor(() => viewer.got('joined'), 'the viewer to be admitted');
    assert.ok(joined.agent_id);
  });

  await t.test('of two requests only the second dialog remains, and it is the one answered', async () => {
    const code = await page.textContent('#ownCode');
    const first = new RelayViewer(relay.port);
    const second = new RelayViewer(relay.port);
    t.after(() => { first.close(); second.close(); });
    await first.join(code, 'first-pc');
    await page.waitForSelector('#joinOverlay', { state: 'visible' });
    await second.join(code, 'second-pc');
    await S.waitFor(() => (app.log().match(/Incoming join request/g) || []).length >= 3, 'the second request at the host');
    await page.click('#joinRejectBtn');
    await S.waitFor(() => second.got('error'), 'the second viewer to be turned away');
    assert.strictEqual(await page.isHidden('#joinOverlay'), true);
    assert.strictEqual(first.got('error'), undefined);
    assert.strictEqual(first.got('joined'), undefined);
  });

  await t.test('an unanswered request is rejected when its time is up', async () => {
    const code = await page.textContent('#ownCode');
    await page.evaluate(() => { window.__nrvJoinTimeoutMs = 1500; });
    const viewer = new RelayViewer(relay.port);
    t.after(() => viewer.close());
    await viewer.join(code, 'late-pc');
    await page.waitForSelector('#joinOverlay', { state: 'visible' });
    const shown = Date.now();
    const err = await S.waitFor(() => viewer.got('error'), 'the automatic rejection', 10000);
    assert.ok(Date.now() - shown >= 1000, 'rejected before its time');
    assert.ok(err.error);
    assert.strictEqual(await page.isHidden('#joinOverlay'), true);
  });

  await t.test('the theme button switches the palette and reports it through the bridge', async () => {
    const before = await page.getAttribute('html', 'data-theme');
    const other = before === 'dark' ? 'light' : 'dark';
    const bg = { dark: 'rgb(17, 19, 24)', light: 'rgb(245, 242, 250)' };
    assert.strictEqual(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), bg[before]);
    await page.click('#themeBtn');
    assert.strictEqual(await page.getAttribute('html', 'data-theme'), other);
    assert.strictEqual(await page.textContent('#themeBtn'), other === 'dark' ? '☾' : '☼');
    await S.waitFor(async () => (await page.evaluate(() => getComputedStyle(document.body).backgroundColor)) === bg[other],
      'the new background');
    assert.deepStrictEqual(await page.evaluate(() => window.__themeCalls), [other]);
    await page.click('#themeBtn');
    assert.strictEqual(await page.getAttribute('html', 'data-theme'), before);
    assert.deepStrictEqual(await page.evaluate(() => window.__themeCalls), [other, before]);
  });
});
