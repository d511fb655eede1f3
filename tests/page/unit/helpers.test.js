// The page's pure helpers, under node: tables of cases.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const H = require('../../../web/helpers.js');

test('the code field groups digits in threes and keeps the caret after the same digit', () => {
  const cases = [
    // [typed text, caret, expected text, expected caret]
    ['123456789', 9, '123-456-789', 11],
    ['1234', 4, '123-4', 5],
    ['123', 3, '123', 3],
    ['123-45', 6, '123-45', 6],
    ['12-3456', 2, '123-456', 2],              // caret after the 2nd digit stays there
    ['123456', 3, '123-456', 3],               // after the 3rd digit: before the dash
    ['123456', 4, '123-456', 5],               // after the 4th digit: past the dash
    ['1234567890123456789', 19, '123-456-789-012-345', 19], // at most 15 digits
    ['--1-2', 0, '12', 0],
  ];
  for (const [text, caret, want, wantCaret] of cases) {
    assert.deepStrictEqual(H.formatCodeInput(text, caret), { text: want, caret: wantCaret }, text);
  }
});

test('text that is not digits and dashes is left alone', () => {
  for (const text of ['', 'офис', 'home-pc', '123 456', '12a']) {
    assert.strictEqual(H.formatCodeInput(text, text.length), null, text);
  }
});

test('the link carries the code URL-encoded and the password as hex of its UTF-8 bytes', () => {
  const cases = [
    ['123-456-789-012-345', 'abc', 'norvane://connect?code=123-456-789-012-345&pass_hex=616263'],
    ['111', 'пароль', 'norvane://connect?code=111&pass_hex=d0bfd0b0d180d0bed0bbd18c'],
    ['a b&c', '', 'norvane://connect?code=a%20b%26c&pass_hex='],
    ['1', '€\n', 'norvane://connect?code=1&pass_hex=e282ac0a'],
  ];
  for (const [code, pass, want] of cases) assert.strictEqual(H.buildLink(code, pass), want);
});

test('history is newest first; favourites named first in locale order, then unnamed newest first', () => {
  const hist = [{ code: 'a', added: 5 }, { code: 'b', added: 9 }, { code: 'c', added: 1 }];
  assert.deepStrictEqual(H.sortHistory(hist).map((e) => e.code), ['b', 'a', 'c']);
  const favs = [
    { code: '1', name: '', added: 1 }, { code: '2', name: 'Бета', added: 2 },
    { code: '3', name: '', added: 7 }, { code: '4', name: 'Альфа', added: 3 },
  ];
  assert.deepStrictEqual(H.sortFavorites(favs).map((e) => e.code), ['4', '2', '3', '1']);
  assert.deepStrictEqual(H.sortHistory(null), []);
  assert.deepStrictEqual(H.sortFavorites([null, 3, { code: 'x' }]).map((e) => e.code), ['x']);
});

test('suggestions: favourites, then history not among them; by name or by at least two digits', () => {
  const favorites = [{ code: '111-222-333', name: 'Офис' }, { code: '444-555-666', name: '' }];
  const history = [
    { code: '111-222-333', name: 'Офис (старое)' },   // a favourite: not offered twice
    { code: '777-888-999', name: 'Дача' },
    { code: '123-450-000', name: '' },
  ];
  const codes = (text) => H.matchSuggestions(text, history, favorites).map((e) => e.code);
  const cases = [
    ['офис', ['111-222-333']],
    ['ДАЧ', ['777-888-999']],
    ['22', ['111-222-333']],
    ['45', ['444-555-666', '123-450-000']],
    ['4', []],                       // one digit is not enough
    ['555-6', ['444-555-666']],
    ['', ['111-222-333', '444-555-666', '777-888-999', '123-450-000']],
    ['нет', []],
  ];
  for (const [text, want] of cases) assert.deepStrictEqual(codes(text), want, text);
});

test('the picture is fitted with its aspect into the area less 2 pixels', () => {
  const cases = [
    [962, 542, 1920, 1080, { width: 960, height: 540 }],
    [1282, 2000, 1280, 720, { width: 1280, height: 720 }],
    [802.7, 802.9, 1000, 500, { width: 800, height: 400 }],
    [500, 1000, 1000, 1000, { width: 498, height: 498 }],
    [11, 500, 1920, 1080, null],     // 9 pixels wide: measure again later
    [800, 600, 0, 1080, null],       // no picture size yet
  ];
  for (const [w, h, sw, sh, want] of cases) assert.deepStrictEqual(H.fitCanvas(w, h, sw, sh), want, `${w}x${h}`);
});

test('the pointer maps from the displayed canvas to remote pixels', () => {
  const rect = { left: 100, top: 50, width: 960, height: 540 };
  const cases = [
    [100 + 480, 50 + 270, { x: 960, y: 540 }],
    [100, 50, { x: 0, y: 0 }],
    [100 + 960, 50 + 540, { x: 1920, y: 1080 }],
    [100 + 0.3, 50 + 0.2, { x: 1, y: 0 }],
  ];
  for (const [cx, cy, want] of cases) assert.deepStrictEqual(H.pointerToRemote(cx, cy, rect, 1920, 1080), want);
  assert.strictEqual(H.pointerToRemote(0, 0, { left: 0, top: 0, width: 0, height: 0 }, 1920, 1080), null);
  assert.deepStrictEqual(H.scaleRegion({ x: 960, y: 540, width: 100, height: 10 }, 960, 540, 1920, 1080),
    { x: 480, y: 270, width: 50, height: 5 });
});

test('key commands carry the legacy key code, scan 0 and the physical key name', () => {
  const cases = [
    [{ keyCode: 65, code: 'KeyA' }, { key: 65, code: 'KeyA' }],
    [{ keyCode: 13, code: 'NumpadEnter' }, { key: 13, code: 'NumpadEnter' }],
    [{ keyCode: 0, code: 'KeyZ' }, { key: 0x5A, code: 'KeyZ' }],        // no key code: from the table
    [{ keyCode: 229, code: 'Digit7' }, { key: 0x37, code: 'Digit7' }],  // composing: from the table
    [{ keyCode: 0, code: 'F12' }, { key: 0x7B, code: 'F12' }],
    [{ keyCode: 0, code: 'Numpad3' }, { key: 0x63, code: 'Numpad3' }],
    [{ keyCode: 0, code: 'Unknown' }, { key: 0, code: 'Unknown' }],
    [{ keyCode: 190 }, { key: 190, code: '' }],
  ];
  for (const [ev, want] of cases) {
    assert.deepStrictEqual(H.keyCommand('key_down', ev), { type: 'key_down', key: want.key, scan: 0, code: want.code });
  }
  assert.strictEqual(Object.keys(H.CODE_TO_VK).length >= 104, true);
});

test('Alt then Shift (or Shift then Alt) switches the layout once and sends no key for the second', () => {
  const cases = [
    [[['d', 'Alt'], ['d', 'Shift']], ['key', 'switch']],
    [[['d', 'Shift'], ['d', 'Alt']], ['key', 'switch']],
    [[['d', 'Alt'], ['u', 'Alt'], ['d', 'Shift']], ['key', 'key', 'key']],
    [[['d', 'Alt'], ['d', 'Shift'], ['d', 'Shift']], ['key', 'switch', 'key']],
    [[['d', 'Control'], ['d', 'Shift']], ['key', 'key']],
  ];
  for (const [events, want] of cases) {
    const t = new H.LayoutTracker();
    assert.deepStrictEqual(events.map(([dir, key]) => t.onKey(dir === 'd', key)), want, JSON.stringify(events));
  }
});

function frame(kind, fields, payload) {
  const head = [kind];
  for (const [bytes, v] of fields) for (let i = bytes - 1; i >= 0; i--) head.push((v >>> (8 * i)) & 0xff);
  return Uint8Array.from([...head, ...payload]);
}

test('frame messages are read by kind with their big-endian headers; short or cut ones are refused', () => {
  const jpeg = frame(1, [[2, 1920], [2, 1080], [4, 3]], [0xff, 0xd8, 0xff, 0x99]);
  const f = H.parseFrame(jpeg);
  assert.deepStrictEqual([f.kind, f.width, f.height, Array.from(f.payload)], [1, 1920, 1080, [0xff, 0xd8, 0xff]]);
  const region = H.parseFrame(frame(2, [[2, 10], [2, 20], [2, 300], [2, 400], [4, 1]], [7]));
  assert.deepStrictEqual([region.kind, region.x, region.y, region.width, region.height, Array.from(region.payload)],
    [2, 10, 20, 300, 400, [7]]);
  const h264 = H.parseFrame(frame(3, [[2, 640], [2, 480], [1, 1], [4, 2]], [1, 2]));
  assert.deepStrictEqual([h264.kind, h264.width, h264.height, h264.keyframe, h264.payload.length], [3, 640, 480, true, 2]);
  const refused = [
    new Uint8Array([]),
    new Uint8Array([1, 0, 0, 0, 0, 0, 0, 0]),           // 8 bytes
    frame(1, [[2, 1], [2, 1], [4, 5]], [1, 2]),          // payload cut
    frame(2, [[2, 0], [2, 0], [2, 1], [2, 1]], []),      // 9 bytes
    frame(3, [[2, 1], [2, 1], [1, 0], [4, 0xffffffff]], [1]),
    frame(4, [[4, 1]], [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]), // a chunk: never reaches the page
    frame(9, [], [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]),
  ];
  for (const m of refused) assert.strictEqual(H.parseFrame(m), null, Array.from(m).join(','));
});

const SPS = [0x67, 0x42, 0xc0, 0x1f, 0xda, 0x01];
const PPS = [0x68, 0xce, 0x3c, 0x80];
const IDR = [0x65, 0x88, 0x84, 0x00, 0x00, 0x03, 0x01];

test('Annex-B is split at both start-code forms and becomes length-prefixed samples', () => {
  const annexB = Uint8Array.from([0, 0, 0, 1, ...SPS, 0, 0, 1, ...PPS, 0, 0, 0, 1, ...IDR]);
  const units = H.splitNalUnits(annexB).map((u) => Array.from(u));
  assert.deepStrictEqual(units, [SPS, PPS, IDR]);
  assert.deepStrictEqual(Array.from(H.annexBToLengthPrefixed(annexB)),
    [0, 0, 0, 6, ...SPS, 0, 0, 0, 4, ...PPS, 0, 0, 0, 7, ...IDR]);
  const ps = H.findParameterSets(annexB);
  assert.deepStrictEqual([Array.from(ps.sps), Array.from(ps.pps)], [SPS, PPS]);
  assert.deepStrictEqual(H.findParameterSets(Uint8Array.from([0, 0, 1, ...IDR])), { sps: null, pps: null });
  assert.deepStrictEqual(H.splitNalUnits(new Uint8Array([1, 2, 3])), []);
});

test('the decoder description is the avcC record and the codec string names the profile', () => {
  assert.strictEqual(H.avcCodecString(Uint8Array.from(SPS)), 'avc1.42c01f');
  assert.strictEqual(H.avcCodecString(Uint8Array.from([0x67, 0x64, 0x00, 0x0a])), 'avc1.64000a');
  assert.deepStrictEqual(Array.from(H.avcDecoderConfig(Uint8Array.from(SPS), Uint8Array.from(PPS))),
    [1, 0x42, 0xc0, 0x1f, 0xff, 0xe1, 0, 6, ...SPS, 1, 0, 4, ...PPS]);
});

test('the diagnostics tooltip joins what is known', () => {
  const cases = [
    [{}, ''],
    [{ hostVersion: '1.0', agentVersion: '2.0' }, 'Хост: v1.0  |  Агент: v2.0'],
    [{ captureMethod: 'X11', streamMode: 'JPEG', srcW: 1920, srcH: 1080, encW: 1280, encH: 720, bitrate: 2500000 },
      'Захват: X11 + JPEG  |  1920×1080 → 1280×720 (67%)  |  3 Мбит/с'],
    [{ streamMode: 'H.264', srcW: 800, srcH: 600, encW: 800, encH: 600, bitrate: 640000 },
      'Кодек: H.264  |  800×600  |  640 Кбит/с'],
    [{ fps: 21, showFps: true, iceMode: 'P2P', iceIp: '10.0.0.2' }, '21 fps  |  Подключение: P2P  |  IP: 10.0.0.2'],
    [{ iceMode: 'TURN', iceIp: '10.0.0.2' }, 'Подключение: TURN'],
  ];
  for (const [d, want] of cases) assert.strictEqual(H.diagnosticsTooltip(d), want);
  assert.deepStrictEqual(['gdi', 'dxgi', 'auto', 'x11', ''].map(H.captureMethodLabel), ['GDI', 'DXGI', 'Auto', 'X11', '']);
  assert.deepStrictEqual([{ display_name: 'A', host_name: 'B', code: 'C' }, { host_name: 'B', code: 'C' }, { code: 'C' }]
    .map(H.sessionLabel), ['A', 'B', 'C']);
});
