// The JPEG loop: every tick the whole screen is grabbed, encoded once and
// sent to every viewer that is keeping up.
#include <chrono>
#include <mutex>
#include <thread>

#include "app/host_agents.h"
#include "app/host_stream.h"
#include "app/locks.h"
#include "app/pages.h"
#include "app/stream_state.h"
#include "base/json.h"
#include "base/log.h"
#include "capture/black.h"
#include "capture/capture.h"
#include "codec/jpeg.h"
#include "frames/frame_format.h"
#include "frames/frame_sender.h"

namespace norvane::app {
namespace {

using clock = std::chrono::steady_clock;

constexpr std::string_view kLoop = "screenCaptureMulti";
constexpr int kQuality = codec::kDefaultJpegQuality;
// A picture too large for 255 chunks is encoded again at the next quality.
constexpr int kFallbackQualities[] = {65, 45, 25};

// One stats period. age() is the seconds since start, and the loop replaces the whole struct after
// each 10 s report.
struct statsWindow {
  clock::time_point start = clock::now();
  int sent = 0;
  int skipped = 0;
  int captureErr = 0;
  double age() const { return std::chrono::duration<double>(clock::now() - start).count(); }
};

// screen_info goes out first. Browsers are told the encode size equals the source size, the shared
// bitrate and fps are zeroed, and no stream_mode is sent to the agents' control channels.
void announce(int w, int h) {
  sendScreenInfoToAgents(w, h);
  {
    std::lock_guard lock(globalMu);
    currentStreamMode = "jpeg";
    streamSrcW = w;
    streamSrcH = h;
    streamBitrate = 0;
    streamFPS = 0;
  }
  base::OrderedJson mode = base::OrderedJson::object();
  mode["type"] = "stream_mode";
  mode["mode"] = "jpeg";
  mode["src_width"] = w;
  mode["src_height"] = h;
  mode["encode_width"] = w;
  mode["encode_height"] = h;
  broadcastToBrowsers(mode);
}

// One JPEG that fits the chunk limit, or nothing when even the lowest
// quality does not.
std::vector<std::uint8_t> encodeForWire(codec::JpegEncoder& encoder, std::span<const std::uint8_t> pixels, int w,
                                        int h, int& oversized) {
  // Tries the default quality, then 65, 45 and 25, stopping at the first result that fits the
  // chunk limit. Any encode error ends the search with an empty result, which the loop counts as
  // skipped.
  auto jpeg = encoder.encode(pixels, w, h, kQuality);
  if (!jpeg) return {};
  if (protocol::fitsInChunks(protocol::kJpegFrameChunk, jpeg->size())) return std::move(*jpeg);
  for (int quality : kFallbackQualities) {
    // oversized counts fallback attempts over the loop's whole run, so the log appears at counts
    // 0, 100, 200 and so on.
    if (oversized++ % 100 == 0) {
      base::logf("screenCaptureMulti: picture of {} bytes is too large to send, encoding at quality {}",
                 jpeg->size(), quality);
    }
    jpeg = encoder.encode(pixels, w, h, quality);
    if (!jpeg) return {};
    if (protocol::fitsInChunks(protocol::kJpegFrameChunk, jpeg->size())) return std::move(*jpeg);
  }
  return {};
}

}  // namespace

streamEnd screenCaptureLoopMulti() {
  sendMonitorListToAgents();
  const auto [w, h] = capture::ScreenSize();
  base::logf("screenCaptureMulti(JPEG): screen {}x{}", w, h);
  if (w == 0 || h == 0) {
    base::logLine("screenCaptureMulti: zero screen size, aborting");
    return streamEnd::noScreen;
  }
  announce(w, h);
  statsWindow stats;
  codec::JpegEncoder encoder;
  int oversized = 0;
  // Narrowed once for the 16-bit width and height that sendChunked takes.
  const std::uint16_t w16 = static_cast<std::uint16_t>(w);
  const std::uint16_t h16 = static_cast<std::uint16_t>(h);

  streamTicker ticker(hostStreamTimings.tick);
  for (;;) {
    ticker.wait();
    if (monitorChangeRequested(kLoop)) return streamEnd::restart;
    const auto channels = getAgentVideoDCs();
    // Only this loop ends on an empty viewer list, returning noViewers.
    if (channels.empty()) {
      base::logLine("screenCaptureMulti: no agents, stopping");
      return streamEnd::noViewers;
    }
    std::vector<std::uint64_t> buffered;
    for (const auto& dc : channels) buffered.push_back(dc->bufferedAmount());
    // From each channel's unsent amount, the plan says whether to grab at all and, by channel
    // index, which channels get this picture.
    const jpegSendPlan plan = planJpegSends(buffered, kJpegCongestionLimit);
    if (!plan.grab) continue;

    auto grabbed = capture::CapturePixelsRaw();
    if (!grabbed) {
      ++stats.captureErr;
      // Logs the first three errors and then every error once the period is older than 5 s, until
      // a report resets the stats.
      if (stats.captureErr <= 3 || stats.age() > 5) {
        base::logf("screenCaptureMulti: CapturePixels error #{}: {}", stats.captureErr, grabbed.error());
      }
      continue;
    }
    if (screenSizeChanged(kLoop, w, h, *grabbed)) return streamEnd::restart;
    if (capture::isMostlyBlack(grabbed->pixels, w, h)) {
      ++stats.skipped;
      continue;
    }
    const std::vector<std::uint8_t> jpeg = encodeForWire(encoder, grabbed->pixels, w, h, oversized);
    if (jpeg.empty()) {
      ++stats.skipped;
      continue;
    }
    for (size_t i = 0; i < channels.size(); ++i) {
      if (!plan.send[i]) continue;
      videoSink sink(*channels[i]);
      if (auto sent = protocol::sendChunked(sink, protocol::kJpegFrameChunk, 0, 0, w16, h16, jpeg); !sent) {
        base::logf("screenCaptureMulti: send error: {}", sent.error());
      }
    }
    ++stats.sent;
    if (stats.age() >= 10) {
      base::logf("screenCaptureMulti: 10s stats — sent={} skipped={} captureErr={} agents={} quality={}", stats.sent,
                 stats.skipped, stats.captureErr, channels.size(), kQuality);
      stats = statsWindow{};
    }
    // The default cursor is sent again after every picture.
    sendToAllAgentCtrlDCs(R"({"type":"cursor","cursor":"default"})");
  }
}

}  // namespace norvane::app
