// The host's streaming task: one task grabs the screen, encodes it and sends
// every picture to each viewer whose "video" channel is open. It starts when
// the first viewer's video channel opens and ends when none is left.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "capture/capture.h"
#include "frames/frame_sender.h"
#include "rtc/rtc.h"

namespace norvane::app {

// Durations the tests shorten; the product uses the defaults.
struct streamTimings {
  std::chrono::milliseconds tick{50};              // one picture per tick at most
  std::chrono::milliseconds noScreenPause{1000};   // between restarts while there is no screen
  std::chrono::milliseconds firstFrameResend{300}; // H.264: gap between the resends of the first keyframe
};
// Set before any streaming task starts.
extern streamTimings hostStreamTimings;

// A viewer whose channel holds this much unsent data gets no picture.
inline constexpr std::uint64_t kJpegCongestionLimit = 524288;
inline constexpr std::uint64_t kH264CongestionLimit = 1048576;

// Starts the streaming task, or asks the running one for a keyframe.
void startCaptureIfNeeded();

// Refreshes the monitor list and, with two or more monitors, tells the
// viewers which are there and which one is shown.
void sendMonitorListToAgents();

// How a streaming loop ended.
enum class streamEnd {
  noViewers,  // nobody to stream to
  restart,    // a monitor change or a new screen size: announce again
  noScreen,   // the display cannot be read
};

// The JPEG loop; the H.264 loop, which runs the JPEG loop when no encoder can
// be made.
streamEnd screenCaptureLoopMulti();
streamEnd screenCaptureLoopH264Multi();

// Shared by both loops.

// A fixed tick; ticks missed while working are not made up.
class streamTicker {
 public:
  explicit streamTicker(std::chrono::milliseconds period)
      : period_(period), next_(std::chrono::steady_clock::now()) {}
  void wait();

 private:
  std::chrono::milliseconds period_;
  std::chrono::steady_clock::time_point next_;
};

// True (and logged as "<loop>: monitor changed, restarting capture loop")
// once after a viewer selected another monitor.
bool monitorChangeRequested(std::string_view loop);
// True (and logged) when a grab has another size than the loop started with:
// it must not be encoded with the old row length.
bool screenSizeChanged(std::string_view loop, int width, int height, const capture::RawPixels& grabbed);

// "screen_info" to every viewer.
void sendScreenInfoToAgents(int width, int height);
// A viewer's video channel as the frame senders' output.
class videoSink : public protocol::BinaryChannel {
 public:
  explicit videoSink(rtc::DataChannel& dc) : dc_(dc) {}
  base::Result<void> send(std::span<const std::uint8_t> message) override;

 private:
  rtc::DataChannel& dc_;
};

}  // namespace norvane::app
