// The H.264 loop. It announces the screen and asks the encoder facade for an
// encoder; when none can be made (this platform ships none) the JPEG loop
// runs in its place, in the same task.
#include <chrono>
#include <mutex>
#include <thread>

#include "app/host_agents.h"
#include "app/host_stream.h"
#include "app/locks.h"
#include "app/pages.h"
#include "app/host_state.h"
#include "app/stream_state.h"
#include "base/json.h"
#include "base/log.h"
#include "capture/black.h"
#include "capture/capture.h"
#include "codec/stream_encoder.h"
#include "frames/frame_sender.h"

namespace norvane::app {
namespace {

using clock = std::chrono::steady_clock;

constexpr std::string_view kLoop = "screenCaptureH264Multi";
constexpr int kBitrate = 10000000;
constexpr int kFPS = 20;
// The count is of ticks that reach the channel check, so at the default 50 ms tick this gives a
// keyframe about every 2 seconds.
constexpr int kKeyframeEvery = 40;  // ticks

// The description is stored under globalMu and sent only after the lock is released. Browsers get
// it without fps; the agents' control channels get the same object with fps added after the
// browser broadcast.
void announceH264(int w, int h, int encW, int encH) {
  {
    std::lock_guard lock(globalMu);
    currentStreamMode = "h264";
    streamSrcW = w;
    streamSrcH = h;
    streamEncW = encW;
    streamEncH = encH;
    streamBitrate = kBitrate;
    streamFPS = kFPS;
  }
  base::OrderedJson mode = base::OrderedJson::object();
  mode["type"] = "stream_mode";
  mode["mode"] = "h264";
  mode["src_width"] = w;
  mode["src_height"] = h;
  mode["encode_width"] = encW;
  mode["encode_height"] = encH;
  mode["bitrate"] = kBitrate;
  broadcastToBrowsers(mode);
  mode["fps"] = kFPS;
  sendToAllAgentCtrlDCs(base::dumpJson(mode));
}

// Each channel gets its own chunked send. A failure is logged and the remaining channels are still
// served. encW and encH are narrowed to 16 bits.
void sendToAll(const std::vector<std::shared_ptr<rtc::DataChannel>>& channels, int encW, int encH, bool keyframe,
               std::span<const std::uint8_t> unit) {
  for (const auto& dc : channels) {
    videoSink sink(*dc);
    if (auto sent = protocol::sendChunkedH264(sink, static_cast<std::uint16_t>(encW), static_cast<std::uint16_t>(encH),
                                              keyframe, unit);
        !sent) {
      base::logf("screenCaptureH264Multi: send error: {}", sent.error());
    }
  }
}

// Counters for one stats period, replaced by a fresh value after each 5 s report.
struct h264Window {
  clock::time_point start = clock::now();
  int sent = 0, skipped = 0, congested = 0, errors = 0, keyframes = 0;
  std::size_t bytes = 0, largest = 0;
};

// The tick loop with an encoder.
streamEnd runH264(codec::H264StreamEncoder& encoder, int w, int h) {
  const int encW = encoder.encW();
  const int encH = encoder.encH();
  h264Window window;
  std::uint64_t ticks = 0;
  bool firstSent = false;
  bool cursorSent = false;
  std::size_t lastCount = 0;
  streamTicker ticker(hostStreamTimings.tick);
  for (;;) {
    ticker.wait();
    if (monitorChangeRequested(kLoop)) return streamEnd::restart;
    // The JPEG loop runs inside this call and its result becomes this loop's result. The caller
    // still closes the encoder afterwards.
    if (hostForceJpeg.load() == 1) {
      base::logLine("screenCaptureH264Multi: hostForceJpeg set, switching to JPEG capture");
      return screenCaptureLoopMulti();
    }
    const auto channels = getAgentVideoDCs();
    if (lastCount != 0 && channels.size() != lastCount) {
      base::logf("screenCaptureH264Multi: agent count changed {} → {}", lastCount, channels.size());
    }
    lastCount = channels.size();
    ++ticks;
    // A tick is skipped only when every channel holds at least the limit in unsent data; an empty
    // channel list also counts as congested. One viewer below the limit is enough for the picture
    // to be encoded and sent to all channels, including the congested ones.
    bool congested = true;
    for (const auto& dc : channels) {
      if (dc->bufferedAmount() < kH264CongestionLimit) congested = false;
    }
    if (congested) {
      ++window.congested;
      // Logs the first three congested ticks of a period and then every 50th.
      if (window.congested <= 3 || window.congested % 50 == 0) {
        base::logf("screenCaptureH264Multi: all agents congested, skipping tick (#{})", window.congested);
      }
      continue;
    }
    auto grabbed = capture::CapturePixelsRaw();
    if (!grabbed) {
      ++window.errors;
      if (window.errors <= 3) base::logf("screenCaptureH264Multi: CapturePixels error #{}: {}", window.errors, grabbed.error());
      continue;
    }
    if (screenSizeChanged(kLoop, w, h, *grabbed)) return streamEnd::restart;
    if (capture::isMostlyBlack(grabbed->pixels, w, h)) {
      // skipped++ % 50 logs the first black grab and then every 50th.
      if (window.skipped++ % 50 == 0) base::logLine("screenCaptureH264Multi: black picture skipped");
      continue;
    }
    // Until a frame has been sent, every frame is a keyframe. The agent's request is consumed by
    // exchange even when this tick is already a keyframe.
    bool keyframe = !firstSent || ticks % kKeyframeEvery == 0;
    if (hostForceKeyframe.exchange(0) == 1) {
      keyframe = true;
      base::logLine("screenCaptureH264Multi: forced keyframe from agent request");
    }
    auto unit = encoder.EncodeFrame(grabbed->pixels, keyframe);
    if (!unit) {
      if (++window.errors <= 5) base::logf("screenCaptureH264Multi: encode error: {}", unit.error());
      continue;
    }
    // The default cursor is announced once, after the first successful encode, even if that encode
    // gives an empty unit.
    if (!cursorSent) {
      sendToAllAgentCtrlDCs(R"({"type":"cursor","cursor":"default"})");
      cursorSent = true;
    }
    // An empty unit is neither sent nor counted as sent.
    if (unit->empty()) continue;
    sendToAll(channels, encW, encH, keyframe, *unit);
    ++window.sent;
    window.keyframes += keyframe ? 1 : 0;
    window.bytes += unit->size();
    window.largest = std::max(window.largest, unit->size());
    if (!firstSent) {
      firstSent = true;
      // The first keyframe is what lets a viewer start decoding: send it
      // twice more in case the unreliable channel lost a piece of it.
      for (int i = 0; i < 2; ++i) {
        // Both resends sleep in the tick thread, so the first frame holds up the loop for twice
        // firstFrameResend (600 ms by default).
        std::this_thread::sleep_for(hostStreamTimings.firstFrameResend);
        sendToAll(channels, encW, encH, true, *unit);
      }
      base::logf("[DIAG-TX] screenCaptureH264Multi: first keyframe resent 2x to {} agents (size={})",
                 channels.size(), unit->size());
      base::logf("screenCaptureH264Multi: first frame {}x{} nalu={} keyframe={} agents={}", encW, encH, unit->size(),
                 keyframe, channels.size());
    }
    // avg is whole bytes per sent unit. rate is bytes over the period's real age: for example,
    // 500000 bytes in 5.0 s prints 98 KB/s.
    const double age = std::chrono::duration<double>(clock::now() - window.start).count();
    if (age >= 5) {
      const auto [vw, vh] = getHostViewport();
      base::logf(
          "screenCaptureH264Multi: 5s stats — sent={} skipped={} congested={} errors={} keyframes={} avg={} max={} "
          "viewport={}x{} agents={} rate={:.0f}KB/s",
          window.sent, window.skipped, window.congested, window.errors, window.keyframes,
          window.sent ? window.bytes / window.sent : 0, window.largest, vw, vh, channels.size(),
          window.bytes / 1024.0 / age);
      window = h264Window{};
    }
  }
}

}  // namespace

streamEnd screenCaptureLoopH264Multi() {
  // Cleared at each start so a JPEG request from the previous run does not carry over. The stream
  // mode stays empty until a new one is announced.
  hostForceJpeg = 0;
  {
    std::lock_guard lock(globalMu);
    currentStreamMode.clear();
  }
  sendMonitorListToAgents();
  const auto [w, h] = capture::ScreenSize();
  base::logf("screenCaptureH264Multi: screen {}x{}", w, h);
  // Returning noScreen makes the task pause for noScreenPause before it may restart.
  if (w == 0 || h == 0) {
    base::logLine("screenCaptureH264Multi: zero screen size, aborting");
    return streamEnd::noScreen;
  }
  sendScreenInfoToAgents(w, h);
  codec::StreamEncoderConfig cfg;
  cfg.SrcWidth = w;
  cfg.SrcHeight = h;
  cfg.Bitrate = kBitrate;
  auto encoder = codec::NewH264StreamEncoder(cfg);
  // With no encoder, the JPEG loop runs here and its end is returned directly.
  if (!encoder) {
    base::logf("screenCaptureH264Multi: H264 init failed ({}), falling back to JPEG multi", encoder.error());
    return screenCaptureLoopMulti();
  }
  codec::H264StreamEncoder& enc = **encoder;
  base::logf("screenCaptureH264Multi: encoder ready {}x{} → {}x{}", w, h, enc.encW(), enc.encH());
  announceH264(w, h, enc.encW(), enc.encH());
  const streamEnd end = runH264(enc, w, h);
  // Reached whenever runH264 returns, including after its switch to JPEG.
  enc.Close();
  return end;
}

}  // namespace norvane::app
