// The page's pure helpers: no DOM, no socket. The build inlines this file into
// the page; the same file is loaded by node for its unit tests.
(function (root) {
  'use strict';

  // ---- Session codes --------------------------------------------------------

  var MAX_CODE_DIGITS = 15;

  function digitsOf(text) {
    return String(text || '').replace(/\D/g, '');
  }

  // Rewrites the code field while it holds digits and dashes only: groups of
  // three digits joined by "-", at most 15 digits, the caret kept after the
  // same number of digits. Returns null when the text is something else (a
  // name the user is searching for), which is left alone.
  function formatCodeInput(text, caret) {
    text = String(text || '');
    if (text === '' || !/^[0-9-]+$/.test(text)) return null;
    if (typeof caret !== 'number' || caret < 0 || caret > text.length) caret = text.length;
    var digits = digitsOf(text).slice(0, MAX_CODE_DIGITS);
    var before = Math.min(digitsOf(text.slice(0, caret)).length, digits.length);
    var groups = [];
    for (var i = 0; i < digits.length; i += 3) groups.push(digits.slice(i, i + 3));
    var out = groups.join('-');
    var pos = 0;
    if (before > 0) {
      // The position right after digit number `before` in the grouped text.
      pos = before + Math.floor((before - 1) / 3);
    }
    return { text: out, caret: pos };
  }

  // ---- The connection link -------------------------------------------------

  function utf8Hex(text) {
    var bytes = new TextEncoder().encode(String(text || ''));
    var out = '';
    for (var i = 0; i < bytes.length; i++) out += (bytes[i] < 16 ? '0' : '') + bytes[i].toString(16);
    return out;
  }

  // The link another instance opens to connect here. The password travels as
  // the hexadecimal of its UTF-8 bytes so that no character of it needs
  // escaping rules of its own.
  function buildLink(code, password) {
    return 'norvane://connect?code=' + encodeURIComponent(String(code || '')) + '&pass_hex=' + utf8Hex(password);
  }

  // ---- History, favourites and suggestions ---------------------------------

  function asList(list) {
    return Array.isArray(list) ? list.filter(function (e) { return e && typeof e === 'object'; }) : [];
  }

  function addedOf(e) {
    var n = Number(e.added);
    return isFinite(n) ? n : 0;
  }

  // History rows: newest first.
  function sortHistory(list) {
    return asList(list).slice().sort(function (a, b) { return addedOf(b) - addedOf(a); });
  }

  // Favourite rows: named entries first, by name in locale order, then the
  // unnamed ones newest first.
  function sortFavorites(list) {
    return asList(list).slice().sort(function (a, b) {
      var an = String(a.name || ''), bn = String(b.name || '');
      if (an && bn) return an.localeCompare(bn);
      if (an) return -1;
      if (bn) return 1;
      return addedOf(b) - addedOf(a);
    });
  }

  // The suggestions for the code field: favourites, then the history entries
  // that are not favourites; an entry matches when its name contains the
  // typed text (ignoring case) or, with at least two digits typed, when the
  // digits of its code contain the typed digits.
  function matchSuggestions(text, history, favorites) {
    text = String(text || '');
    var favs = asList(favorites);
    var favCodes = {};
    favs.forEach(function (f) { favCodes[String(f.code)] = true; });
    var pool = favs.concat(asList(history).filter(function (h) { return !favCodes[String(h.code)]; }));
    var lower = text.toLowerCase();
    var typedDigits = digitsOf(text);
    return pool.filter(function (e) {
      var name = String(e.name || '').toLowerCase();
      // Nothing typed yet (the list opening on focus): every entry.
      if (name.indexOf(lower) >= 0) return true;
      return typedDigits.length >= 2 && digitsOf(e.code).indexOf(typedDigits) >= 0;
    });
  }

  // ---- Fitting the remote picture and mapping the pointer ------------------

  // The displayed (and drawing) size of the canvas for a picture of
  // screenW x screenH in an area of areaW x areaH pixels (the bounding box
  // of its container). Null when the area is too small to measure yet (the
  // caller tries again on the next animation frame) or no picture size is
  // known.
  function fitCanvas(areaW, areaH, screenW, screenH) {
    var w = Math.floor(areaW) - 2, h = Math.floor(areaH) - 2;
    if (!(screenW > 0 && screenH > 0)) return null;
    if (!(w >= 10 && h >= 10)) return null;
    var scale = Math.min(w / screenW, h / screenH);
    return { width: Math.round(screenW * scale), height: Math.round(screenH * scale) };
  }

  // A pointer position (client coordinates) on a canvas whose displayed box
  // is `rect`, in pixels of the remote screen.
  function pointerToRemote(clientX, clientY, rect, screenW, screenH) {
    if (!rect || !(rect.width > 0) || !(rect.height > 0)) return null;
    return {
      x: Math.round((clientX - rect.left) * screenW / rect.width),
      y: Math.round((clientY - rect.top) * screenH / rect.height)
    };
  }

  // A region of the remote picture scaled onto a canvas of canvasW x canvasH.
  function scaleRegion(region, canvasW, canvasH, screenW, screenH) {
    return {
      x: Math.round(region.x * canvasW / screenW),
      y: Math.round(region.y * canvasH / screenH),
      width: Math.round(region.width * canvasW / screenW),
      height: Math.round(region.height * canvasH / screenH)
    };
  }

  // ---- Keys ----------------------------------------------------------------

  // Windows virtual-key codes by physical key (US layout), for the rare key
  // event that carries no legacy key code of its own.
  var CODE_TO_VK = (function () {
    var t = {
      Space: 0x20, Enter: 0x0D, Tab: 0x09, Escape: 0x1B, Backspace: 0x08, Delete: 0x2E, Insert: 0x2D,
      Home: 0x24, End: 0x23, PageUp: 0x21, PageDown: 0x22, ArrowLeft: 0x25, ArrowUp: 0x26,
      ArrowRight: 0x27, ArrowDown: 0x28, CapsLock: 0x14, NumLock: 0x90, ScrollLock: 0x91,
      Semicolon: 0xBA, Equal: 0xBB, Comma: 0xBC, Minus: 0xBD, Period: 0xBE, Slash: 0xBF,
      Backquote: 0xC0, BracketLeft: 0xDB, Backslash: 0xDC, BracketRight: 0xDD, Quote: 0xDE,
      ShiftLeft: 0xA0, ShiftRight: 0xA1, ControlLeft: 0xA2, ControlRight: 0xA3, AltLeft: 0xA4,
      AltRight: 0xA5, OSLeft: 0x5B, OSRight: 0x5C, MetaLeft: 0x5B, MetaRight: 0x5C,
      NumpadMultiply: 0x6A, NumpadAdd: 0x6B, NumpadSubtract: 0x6D, NumpadDecimal: 0x6E,
      NumpadDivide: 0x6F, NumpadEnter: 0x0D, PrintScreen: 0x2C, Pause: 0x13, ContextMenu: 0x5D
    };
    var i;
    for (i = 0; i < 26; i++) t['Key' + String.fromCharCode(65 + i)] = 0x41 + i;
    for (i = 0; i < 10; i++) { t['Digit' + i] = 0x30 + i; t['Numpad' + i] = 0x60 + i; }
    for (i = 1; i <= 12; i++) t['F' + i] = 0x6F + i;
    return t;
  })();

  // The key command for a key event: the legacy key code (a Windows
  // virtual-key code in browsers), scan code 0 and the physical key name.
  // An event without a usable key code (0, or 229 while an input method
  // composes) falls back to the code table.
  function keyCommand(type, ev) {
    var code = typeof ev.code === 'string' ? ev.code : '';
    var key = Number(ev.keyCode) || 0;
    if ((key === 0 || key === 229) && Object.prototype.hasOwnProperty.call(CODE_TO_VK, code)) key = CODE_TO_VK[code];
    if (key < 0 || key > 0xFFFF) key = 0;
    return { type: type, key: key, scan: 0, code: code };
  }

  // Alt+Shift (either order) switches the remote keyboard layout instead of
  // sending the keys. Keeps the state of both keys; returns what to do with
  // one key event: 'switch' (send switch_layout) or 'key' (send the key).
  function LayoutTracker() {
    this.alt = false;
    this.shift = false;
  }
  LayoutTracker.prototype.onKey = function (down, key) {
    var isAlt = key === 'Alt' || key === 'AltGraph';
    var isShift = key === 'Shift';
    if (down) {
      if ((isShift && this.alt) || (isAlt && this.shift)) {
        this.alt = false;
        this.shift = false;
        return 'switch';
      }
      if (isAlt) this.alt = true;
      if (isShift) this.shift = true;
      return 'key';
    }
    if (isAlt) this.alt = false;
    if (isShift) this.shift = false;
    return 'key';
  };

  // ---- Frame messages --------------------------------------------------------

  function u16(b, o) { return (b[o] << 8) | b[o + 1]; }
  function u32(b, o) { return ((b[o] << 24) >>> 0) + (b[o + 1] << 16) + (b[o + 2] << 8) + b[o + 3]; }

  // Reads one binary frame message (kinds 1 to 3). Returns null for anything
  // short, of another kind, or whose stated payload does not fit; the payload
  // is a view into the same bytes.
  function parseFrame(bytes) {
    if (!(bytes instanceof Uint8Array)) bytes = new Uint8Array(bytes);
    if (bytes.length < 1) return null;
    var kind = bytes[0], len, start;
    if (kind === 1) {
      if (bytes.length < 9) return null;
      len = u32(bytes, 5); start = 9;
      if (start + len > bytes.length) return null;
      return { kind: 1, width: u16(bytes, 1), height: u16(bytes, 3), payload: bytes.subarray(start, start + len) };
    }
    if (kind === 2) {
      if (bytes.length < 13) return null;
      len = u32(bytes, 9); start = 13;
      if (start + len > bytes.length) return null;
      return {
        kind: 2, x: u16(bytes, 1), y: u16(bytes, 3), width: u16(bytes, 5), height: u16(bytes, 7),
        payload: bytes.subarray(start, start + len)
      };
    }
    if (kind === 3) {
      if (bytes.length < 10) return null;
      len = u32(bytes, 6); start = 10;
      if (start + len > bytes.length) return null;
      return {
        kind: 3, width: u16(bytes, 1), height: u16(bytes, 3), keyframe: bytes[5] === 1,
        payload: bytes.subarray(start, start + len)
      };
    }
    return null;
  }

  // ---- H.264: start-code form to what the web decoder takes ---------------

  // The NAL units of an Annex-B byte stream (split at 00 00 01 and
  // 00 00 00 01), as views into the same bytes; empty units are skipped.
  function splitNalUnits(bytes) {
    var units = [];
    var n = bytes.length;
    var i = 0, start = -1;
    while (i + 2 < n) {
      if (bytes[i] === 0 && bytes[i + 1] === 0 && bytes[i + 2] === 1) {
        if (start >= 0) {
          var end = i;
          // A four-byte start code: its leading zero is not part of the unit.
          if (end > start && bytes[end - 1] === 0) end--;
          if (end > start) units.push(bytes.subarray(start, end));
        }
        i += 3;
        start = i;
        continue;
      }
      i++;
    }
    if (start >= 0 && start < n) units.push(bytes.subarray(start, n));
    return units;
  }

  function nalType(unit) { return unit.length ? unit[0] & 0x1F : -1; }

  // The codec string of an H.264 stream from its sequence parameter set.
  function avcCodecString(sps) {
    var h = function (v) { return (v < 16 ? '0' : '') + v.toString(16); };
    return 'avc1.' + h(sps[1]) + h(sps[2]) + h(sps[3]);
  }

  // The AVC decoder configuration record (avcC) for one SPS and one PPS,
  // with 4-byte NAL lengths.
  function avcDecoderConfig(sps, pps) {
    var out = new Uint8Array(11 + sps.length + pps.length);
    var o = 0;
    out[o++] = 1; out[o++] = sps[1]; out[o++] = sps[2]; out[o++] = sps[3];
    out[o++] = 0xFF; out[o++] = 0xE1;
    out[o++] = (sps.length >> 8) & 0xFF; out[o++] = sps.length & 0xFF;
    out.set(sps, o); o += sps.length;
    out[o++] = 1;
    out[o++] = (pps.length >> 8) & 0xFF; out[o++] = pps.length & 0xFF;
    out.set(pps, o);
    return out;
  }

  // Annex-B to length-prefixed samples: each NAL unit preceded by its length
  // as 4 bytes big-endian.
  function annexBToLengthPrefixed(bytes) {
    var units = splitNalUnits(bytes);
    var total = 0, i;
    for (i = 0; i < units.length; i++) total += 4 + units[i].length;
    var out = new Uint8Array(total);
    var o = 0;
    for (i = 0; i < units.length; i++) {
      var l = units[i].length;
      out[o++] = (l >>> 24) & 0xFF; out[o++] = (l >>> 16) & 0xFF; out[o++] = (l >>> 8) & 0xFF; out[o++] = l & 0xFF;
      out.set(units[i], o); o += l;
    }
    return out;
  }

  // The parameter sets an access unit carries: the last SPS (type 7) and the
  // last PPS (type 8), or null for those it lacks.
  function findParameterSets(bytes) {
    var sps = null, pps = null;
    splitNalUnits(bytes).forEach(function (u) {
      if (nalType(u) === 7) sps = u;
      else if (nalType(u) === 8) pps = u;
    });
    return { sps: sps, pps: pps };
  }

  // ---- Diagnostics tooltip ----------------------------------------------------

  function captureMethodLabel(m) {
    m = String(m || '');
    var known = { gdi: 'GDI', dxgi: 'DXGI', auto: 'Auto' };
    return Object.prototype.hasOwnProperty.call(known, m) ? known[m] : m.toUpperCase();
  }

  function formatBitrate(bps) {
    if (bps >= 1000000) return Math.round(bps / 1000000) + ' Мбит/с';
    return Math.round(bps / 1000) + ' Кбит/с';
  }

  // The relay indicator's tooltip from what the page knows of the session.
  function diagnosticsTooltip(d) {
    var parts = [];
    if (d.hostVersion) parts.push('Хост: v' + d.hostVersion);
    if (d.agentVersion) parts.push('Агент: v' + d.agentVersion);
    if (d.captureMethod) parts.push('Захват: ' + d.captureMethod + (d.streamMode ? ' + ' + d.streamMode : ''));
    else if (d.streamMode) parts.push('Кодек: ' + d.streamMode);
    if (d.srcW > 0 && d.srcH > 0) {
      var s = d.srcW + '×' + d.srcH;
      if (d.encW > 0 && d.encH > 0 && (d.encW !== d.srcW || d.encH !== d.srcH)) {
        s += ' → ' + d.encW + '×' + d.encH + ' (' + Math.round(d.encW * 100 / d.srcW) + '%)';
      }
      parts.push(s);
    }
    if (d.bitrate > 0) parts.push(formatBitrate(d.bitrate));
    if (typeof d.fps === 'number' && d.fps >= 0 && d.showFps) parts.push(d.fps + ' fps');
    if (d.iceMode) parts.push('Подключение: ' + d.iceMode);
    if (d.iceMode === 'P2P' && d.iceIp) parts.push('IP: ' + d.iceIp);
    return parts.join('  |  ');
  }

  // The label of a session tab.
  function sessionLabel(s) {
    return String((s && (s.display_name || s.host_name || s.code)) || '');
  }

  var api = {
    digitsOf: digitsOf,
    formatCodeInput: formatCodeInput,
    utf8Hex: utf8Hex,
    buildLink: buildLink,
    sortHistory: sortHistory,
    sortFavorites: sortFavorites,
    matchSuggestions: matchSuggestions,
    fitCanvas: fitCanvas,
    pointerToRemote: pointerToRemote,
    scaleRegion: scaleRegion,
    CODE_TO_VK: CODE_TO_VK,
    keyCommand: keyCommand,
    LayoutTracker: LayoutTracker,
    parseFrame: parseFrame,
    splitNalUnits: splitNalUnits,
    nalType: nalType,
    avcCodecString: avcCodecString,
    avcDecoderConfig: avcDecoderConfig,
    annexBToLengthPrefixed: annexBToLengthPrefixed,
    findParameterSets: findParameterSets,
    captureMethodLabel: captureMethodLabel,
    formatBitrate: formatBitrate,
    diagnosticsTooltip: diagnosticsTooltip,
    sessionLabel: sessionLabel
  };
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
  else root.NorvaneHelpers = api;
})(typeof window !== 'undefined' ? window : this);
