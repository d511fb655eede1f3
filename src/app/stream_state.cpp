/*
 * Holds the host's streaming flags and the shared stream description, and turns that description
 * into the "stream_mode" message viewers receive. The description fields and the viewport are read
 * under globalMu.
 */
#include "app/stream_state.h"

#include <mutex>

#include "app/locks.h"

namespace norvane::app {

std::atomic<int> hostCaptureRunning{0};
std::atomic<int> hostForceKeyframe{0};
std::atomic<int> hostMonitorChanged{0};

std::string currentStreamMode;
int streamSrcW = 0;
int streamSrcH = 0;
int streamEncW = 0;
int streamEncH = 0;
int streamBitrate = 0;
int streamFPS = 0;

int hostViewportW = 0;
int hostViewportH = 0;

std::pair<int, int> getHostViewport() {
  std::lock_guard lock(globalMu);
  return {hostViewportW, hostViewportH};
}

// Example: buffered {100, 500} with limit 300 gives send {true, false} and grab true. Buffered
// {300} gives send {true} but grab false, since only a channel strictly below the limit triggers a
// grab.
jpegSendPlan planJpegSends(const std::vector<std::uint64_t>& buffered, std::uint64_t limit) {
  jpegSendPlan plan;
  for (std::uint64_t amount : buffered) {
    plan.send.push_back(amount <= limit);
    if (amount < limit) plan.grab = true;
  }
  return plan;
}

std::optional<base::OrderedJson> currentStreamModeMessage() {
  std::lock_guard lock(globalMu);
  if (currentStreamMode.empty()) return std::nullopt;
  base::OrderedJson m = base::OrderedJson::object();
  m["type"] = "stream_mode";
  m["mode"] = currentStreamMode;
  if (streamSrcW > 0) {
    m["src_width"] = streamSrcW;
    m["src_height"] = streamSrcH;
  }
  if (streamEncW > 0) {
    m["encode_width"] = streamEncW;
    m["encode_height"] = streamEncH;
  }
  if (streamBitrate > 0) m["bitrate"] = streamBitrate;
  if (streamFPS > 0) m["fps"] = streamFPS;
  return m;
}

}  // namespace norvane::app
