// What the host is streaming, for its own page and for its viewers: the
// streaming task's flags and the stream description it publishes.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>
#include <optional>
#include <string>
#include <utility>

#include "base/json.h"

namespace norvane::app {

// Not guarded (atomic).
extern std::atomic<int> hostCaptureRunning;  // a streaming task exists
extern std::atomic<int> hostForceKeyframe;   // the next H.264 picture must be a keyframe
extern std::atomic<int> hostMonitorChanged;  // the running loop must end and restart

// The stream description. Guarded by globalMu.
extern std::string currentStreamMode;  // "" none yet, "jpeg" or "h264"
extern int streamSrcW;                 // screen size
extern int streamSrcH;
extern int streamEncW;  // encoded size
extern int streamEncH;
extern int streamBitrate;  // bits per second, 0 = not applicable
extern int streamFPS;      // 0 = not applicable

// The viewport a viewer last reported. Guarded by globalMu.
extern int hostViewportW;
extern int hostViewportH;
std::pair<int, int> getHostViewport();

// Which viewers get the next JPEG picture, from the bytes each one's video
// channel still holds unsent: none is grabbed when every channel holds at
// least `limit`; a channel holding more than `limit` is left out.
struct jpegSendPlan {
  bool grab = false;
  std::vector<bool> send;
};
jpegSendPlan planJpegSends(const std::vector<std::uint64_t>& buffered, std::uint64_t limit);

// The "stream_mode" message of the current description: sizes only when the
// width is positive, bitrate and fps only when positive. Empty while nothing
// is streamed. Takes globalMu.
std::optional<base::OrderedJson> currentStreamModeMessage();

}  // namespace norvane::app
