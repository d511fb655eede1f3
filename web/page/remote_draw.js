// The remote view: fitting the canvas to the window and drawing JPEG pictures.
'use strict';

var canvas = $('remoteCanvas');
var ctx = canvas.getContext('2d', { alpha: false });
var screenW = 0, screenH = 0;
var framesDrawn = 0;
var generation = 0;          // bumped by every reset: late decodes of an older view are dropped
var jpegQueue = [];          // pictures waiting for the decoder: the newest whole frame and later regions
var jpegDecoding = false;
var lastViewport = null;

function fitCanvas() {
  if (!(screenW > 0 && screenH > 0) || activeTab !== 'session') return;
  var full = document.body.classList.contains('fullscreen');
  var w, h;
  if (full) { w = window.innerWidth; h = window.innerHeight; }
  else { var r = $('canvasWrap').getBoundingClientRect(); w = r.width; h = r.height; }
  var size = H.fitCanvas(w, h, screenW, screenH);
  if (!size) { requestAnimationFrame(fitCanvas); return; }
  if (canvas.width !== size.width || canvas.height !== size.height) {
    // Resizing clears the canvas: keep what was shown until the next picture.
    var keep = null;
    if (canvas.width > 0 && canvas.height > 0) {
      try { keep = document.createElement('canvas'); keep.width = canvas.width; keep.height = canvas.height;
        keep.getContext('2d').drawImage(canvas, 0, 0); } catch (e) { keep = null; }
    }
    canvas.width = size.width;
    canvas.height = size.height;
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'high';
    if (keep) ctx.drawImage(keep, 0, 0, size.width, size.height);
  }
  canvas.style.width = size.width + 'px';
  canvas.style.height = size.height + 'px';
  lastViewport = size;
  send({ type: 'viewport', width: size.width, height: size.height });
}
window.addEventListener('resize', function () { if (activeTab === 'session') fitCanvas(); });

function adoptSize(w, h) {
  if (w > 0 && h > 0 && (w !== screenW || h !== screenH)) {
    screenW = w;
    screenH = h;
    fitCanvas();
  }
}

function onBinary(buf) {
  var f = H.parseFrame(new Uint8Array(buf));
  if (!f) return;
  if (f.kind === 1) {
    adoptSize(f.width, f.height);
    // A whole picture makes everything still waiting obsolete.
    jpegQueue = [f];
    pumpJpeg();
  } else if (f.kind === 2) {
    if (!(screenW > 0)) return;
    jpegQueue.push(f);
    if (jpegQueue.length > 64) jpegQueue = jpegQueue.slice(-64);
    pumpJpeg();
  } else if (f.kind === 3) {
    onH264(f);
  }
}

// One decode at a time; whatever arrives meanwhile waits, and a newer whole
// picture replaces all that waits, so the screen never lags behind a queue.
function pumpJpeg() {
  if (jpegDecoding || !jpegQueue.length) return;
  var f = jpegQueue.shift();
  var gen = generation;
  if (!(screenW > 0) || canvas.width === 0) { jpegQueue = []; return; }
  var target = f.kind === 1 ? { x: 0, y: 0, width: canvas.width, height: canvas.height }
                            : H.scaleRegion(f, canvas.width, canvas.height, screenW, screenH);
  if (!(target.width > 0 && target.height > 0)) { pumpJpeg(); return; }
  jpegDecoding = true;
  var blob = new Blob([f.payload], { type: 'image/jpeg' });
  createImageBitmap(blob, { resizeWidth: target.width, resizeHeight: target.height, resizeQuality: 'low' })
    .then(function (bmp) {
      if (gen === generation && canvas.width > 0) {
        // The canvas may have been refitted while decoding: draw scaled.
        var t = f.kind === 1 ? { x: 0, y: 0, width: canvas.width, height: canvas.height }
                             : H.scaleRegion(f, canvas.width, canvas.height, screenW, screenH);
        ctx.drawImage(bmp, t.x, t.y, t.width, t.height);
        if (f.kind === 1) framesDrawn++;
      }
      bmp.close();
    })
    .catch(function (e) { jsLog('jpeg decode failed: ' + (e && e.message ? e.message : e)); })
    .then(function () { jpegDecoding = false; pumpJpeg(); });
}
