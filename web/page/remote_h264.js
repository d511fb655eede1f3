// The remote view: H.264 through the web decoder, and resetting the view.
'use strict';

var dec = { decoder: null, sps: null, pps: null, ready: false, ts: 0, none: false, jpegAsked: false, retry: null };
var pendingVideoFrame = null;
var videoDrawScheduled = false;

function askJpegOnce() {
  if (dec.jpegAsked) return;
  dec.jpegAsked = true;
  send({ type: 'request_jpeg' });
}
function resetDecoder() {
  if (dec.decoder) { try { if (dec.decoder.state !== 'closed') dec.decoder.close(); } catch (e) { /* already gone */ } }
  if (dec.retry) clearInterval(dec.retry);
  dec = { decoder: null, sps: null, pps: null, ready: false, ts: 0, none: false, jpegAsked: false, retry: null };
  if (pendingVideoFrame) { pendingVideoFrame.close(); pendingVideoFrame = null; }
}
function startKeyframeRetry() {
  send({ type: 'request_keyframe' });
  if (dec.retry) return;
  dec.retry = setInterval(function () { if (!dec.ready) send({ type: 'request_keyframe' }); }, 2000);
}
function drawVideoFrame() {
  videoDrawScheduled = false;
  var vf = pendingVideoFrame;
  pendingVideoFrame = null;
  if (!vf) return;
  adoptSize(vf.displayWidth, vf.displayHeight);
  if (canvas.width > 0) {
    ctx.drawImage(vf, 0, 0, canvas.width, canvas.height);
    framesDrawn++;
  }
  vf.close();
}
function createDecoder() {
  if (typeof VideoDecoder === 'undefined') throw new Error('no WebCodecs');
  var gen = generation;
  var d = new VideoDecoder({
    output: function (vf) {
      if (gen !== generation) { vf.close(); return; }
      // Only the newest decoded picture is drawn, on the next frame.
      if (pendingVideoFrame) pendingVideoFrame.close();
      pendingVideoFrame = vf;
      if (!videoDrawScheduled) { videoDrawScheduled = true; requestAnimationFrame(drawVideoFrame); }
    },
    error: function (e) {
      var msg = e && e.message ? e.message : String(e);
      jsLog('H264 decoder error: ' + msg);
      if (msg.indexOf('No decoder found') >= 0) { dec.none = true; askJpegOnce(); return; }
      if (d.state === 'closed' && gen === generation) { resetDecoder(); startKeyframeRetry(); }
    }
  });
  return d;
}
function onH264(f) {
  adoptSize(f.width, f.height);
  if (dec.none) { askJpegOnce(); return; }
  if (!dec.decoder || dec.decoder.state === 'closed') {
    if (dec.decoder && dec.decoder.state === 'closed') { resetDecoder(); startKeyframeRetry(); }
    try { dec.decoder = createDecoder(); } catch (e) { dec.none = true; askJpegOnce(); return; }
  }
  if (f.keyframe || !dec.ready) {
    var ps = H.findParameterSets(f.payload);
    if (ps.sps) dec.sps = ps.sps.slice();
    if (ps.pps) dec.pps = ps.pps.slice();
    if (!dec.ready) {
      if (!dec.sps || !dec.pps) return;
      try {
        // This web engine decodes H.264 only from an avcC description and
        // length-prefixed samples: convert from the start-code form.
        dec.decoder.configure({
          codec: H.avcCodecString(dec.sps),
          description: H.avcDecoderConfig(dec.sps, dec.pps),
          codedWidth: f.width, codedHeight: f.height,
          optimizeForLatency: true
        });
        dec.ready = true;
        if (dec.retry) { clearInterval(dec.retry); dec.retry = null; }
      } catch (e) {
        jsLog('H264 configure failed: ' + (e && e.message ? e.message : e));
        return;
      }
    }
  }
  if (!dec.ready) return;
  if (dec.decoder.state === 'closed') { resetDecoder(); startKeyframeRetry(); return; }
  dec.ts += 33333;
  try {
    dec.decoder.decode(new EncodedVideoChunk({
      type: f.keyframe ? 'key' : 'delta', timestamp: dec.ts, data: H.annexBToLengthPrefixed(f.payload)
    }));
  } catch (e) {
    jsLog('H264 decode failed: ' + (e && e.message ? e.message : e));
    if (dec.decoder.state === 'closed') { resetDecoder(); startKeyframeRetry(); }
  }
}

// Resetting the view: decoder state always; the counter and the picture
// size where the caller asks for it.
function resetRemoteView(full) {
  generation++;
  resetDecoder();
  jpegQueue = [];
  if (full) {
    framesDrawn = 0;
    screenW = 0;
    screenH = 0;
    lastViewport = null;
    if (canvas.width > 0) ctx.fillRect(0, 0, canvas.width, canvas.height);
  }
}

// Frame-rate meter. With the debugging flag on, the pictures drawn are also
// written to the log every five seconds while a remote screen is shown, so
// the drawing rate of the real window can be measured from outside.
var meterSeconds = 0, meterFrames = 0;
setInterval(function () {
  diag.fps = framesDrawn;
  if (DEVTOOLS && activeTab === 'session') {
    meterFrames += framesDrawn;
    if (++meterSeconds === 5) {
      jsLog('frame rate: ' + meterFrames + ' pictures in 5 s');
      meterSeconds = 0;
      meterFrames = 0;
    }
  }
  framesDrawn = 0;
  refreshTooltip();
}, 1000);
