// The connect form, history and favourites in Chromium against the scripted
// stand-in for the local server (scripted_backend.js): the program does not
// yet answer `connect_remote` with viewer sessions.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const S = require('./support');
const { ScriptedBackend } = require('./scripted_backend');

test('the connect form with a scripted back end', async (t) => {
  const backend = await ScriptedBackend.start();
  const browser = await S.launchBrowser();
  t.after(async () => { await browser.close(); await backend.close(); });
  const page = await browser.context.newPage();
  await page.goto(`http://localhost:${backend.port}/`);
  await S.waitFor(async () => (await page.textContent('#relayText')) === 'Сервер: подключен', 'the page to connect');

  await t.test('typed digits are grouped in threes; a name is left alone', async () => {
    const cases = [['123456789', '123-456-789'], ['1234567890123456', '123-456-789-012-345'], ['офис', 'офис']];
    for (const [typed, shown] of cases) {
      await page.fill('#codeInput', '');
      await page.type('#codeInput', typed);
      assert.strictEqual(await page.inputValue('#codeInput'), shown, typed);
    }
  });

  await t.test('connecting sends the code and password and waits; without a password it asks for approval', async () => {
    await page.fill('#codeInput', '');
    await page.type('#codeInput', '111222333444555');
    await page.fill('#passInput', 'секрет');
    backend.clear();
    await page.click('#connectBtn');
    const cmd = await backend.next('connect_remote');
    assert.deepStrictEqual(cmd, { type: 'connect_remote', code: '111-222-333-444-555', password: 'секрет' });
    assert.strictEqual(await page.textContent('#connectStatus'), 'Подключение...');
    assert.strictEqual(await page.isDisabled('#connectBtn'), true);

    // The session starts: the remote view shows, still without the session controls.
    backend.send({ type: 'agent_status', status: 'connecting', session_id: 's1' });
    backend.send({ type: 'session_list', sessions: [{ id: 's1', code: '111-222-333-444-555', status: 'connecting',
      host_name: '', display_name: '', active: true }], active_id: 's1' });
    await page.waitForSelector('#remoteView', { state: 'visible' });
    assert.strictEqual(await page.isHidden('#sessionControls'), true);
    backend.send({ type: 'agent_status', status: 'failed', msg: 'wrong password' });
    backend.send({ type: 'session_list', sessions: [], active_id: '' });
    await page.waitForSelector('#homeView', { state: 'visible' });
    assert.strictEqual(await page.textContent('#connectStatus'), 'Ошибка подключения');
    assert.strictEqual(await page.isDisabled('#connectBtn'), false);
    await page.waitForSelector('.toast.error');
    assert.strictEqual(await page.textContent('.toast.error'), 'wrong password');

    await page.fill('#passInput', '');
    backend.clear();
    await page.click('#connectBtn');
    assert.strictEqual((await backend.next('connect_remote')).password, '');
    assert.strictEqual(await page.textContent('#connectStatus'), 'Ожидание подтверждения...');
  });

  await t.test('history and favourites are listed in order and fill the form; stars and renames are sent', async () => {
    backend.send({ type: 'history', list: [
      { code: '100-000-000-000-001', name: '', pass: 'p1', added: 10 },
      { code: '100-000-000-000-002', name: 'Дача', pass: 'p2', added: 20, starred: true },
    ] });
    backend.send({ type: 'favorites', list: [
      { code: '100-000-000-000-003', name: '', pass: 'p3', added: 5 },
      { code: '100-000-000-000-002', name: 'Дача', pass: 'p2', added: 20 },
    ] });
    await S.waitFor(async () => (await page.locator('#favoritesList .entry').count()) === 2, 'the favourites');
    assert.deepStrictEqual(await page.locator('#historyList .entry .code').allTextContents(),
      ['100-000-000-000-002', '100-000-000-000-001']);
    assert.deepStrictEqual(await page.locator('#favoritesList .entry .code').allTextContents(),
      ['100-000-000-000-002', '100-000-000-000-003']);
    await page.click('#historyList .entry:nth-child(2) .code');
    assert.strictEqual(await page.inputValue('#codeInput'), '100-000-000-000-001');
    assert.strictEqual(await page.inputValue('#passInput'), 'p1');

    backend.clear();
    await page.click('#historyList .entry:nth-child(2) .star');
    assert.deepStrictEqual(await backend.next('toggle_star'), { type: 'toggle_star', code: '100-000-000-000-001' });
    await page.click('#favoritesList .entry:nth-child(2) button[title="Переименовать"]');
    await page.waitForSelector('#dialogInput', { state: 'visible' });
    assert.strictEqual(await page.textContent('#dialogMsg'), 'Введите имя');
    await page.fill('#dialogInput', 'Офис');
    await page.keyboard.press('Enter');
    assert.deepStrictEqual(await backend.next('favorite_rename'),
      { type: 'favorite_rename', code: '100-000-000-000-003', name: 'Офис' });

    // Suggestions: by name, then taken with the keys.
    await page.fill('#codeInput', '');
    await page.type('#codeInput', 'дач');
    await page.waitForSelector('#suggestions', { state: 'visible' });
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    assert.strictEqual(await page.inputValue('#codeInput'), '100-000-000-000-002');
    assert.strictEqual(await page.inputValue('#passInput'), 'p2');
  });

  await t.test('a new code is asked for first; the password is edited with confirm and cancel', async () => {
    backend.clear();
    await page.click('#regenCodeBtn');
    await page.waitForSelector('#dialogBackdrop', { state: 'visible' });
    assert.strictEqual(await page.textContent('#dialogTitle'), 'Смена кода');
    await page.keyboard.press('Escape');
    await page.waitForSelector('#dialogBackdrop', { state: 'hidden' });
    await page.click('#regenCodeBtn');
    await page.click('#dialogOk');
    await backend.next('regen_code');

    await page.fill('#ownPass', '  новый  ');
    assert.strictEqual(await page.isVisible('#passOkBtn'), true);
    await page.click('#passOkBtn');
    assert.deepStrictEqual(await backend.next('set_password'), { type: 'set_password', password: 'новый' });
    backend.send({ type: 'password_update', password: 'новый', locked: true });
    await S.waitFor(async () => (await page.getAttribute('#lockBtn', 'title')) ===
      'Пароль заблокирован (сохраняется при перезапуске)', 'the lock');
    await page.fill('#ownPass', 'other');
    await page.click('#passCancelBtn');
    assert.strictEqual(await page.inputValue('#ownPass'), 'новый');
  });
});
