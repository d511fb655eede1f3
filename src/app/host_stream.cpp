/*
 * Starts and restarts the single streaming task and holds the helpers that both capture loops
 * share. startCaptureIfNeeded treats hostCaptureRunning as a 0/1 flag so that only one task runs;
 * any later call only sets hostForceKeyframe for the running loop. The task runs the H.264 loop
 * and clears the flag when that loop returns or throws. It then starts itself again if any agent
 * still has an open video channel. The helpers announce monitors and screen size over the control
 * channels, detect monitor and size changes, pace the ticks, and adapt a data channel to the frame
 * senders' output interface.
 */
#include "app/host_stream.h"

#include <thread>

#include "app/host_agents.h"
#include "base/json.h"
#include "base/log.h"
#include "base/task.h"
#include "capture/capture.h"
#include "app/stream_state.h"

namespace norvane::app {

streamTimings hostStreamTimings;

namespace {

// Runs the loops until one ends for good; faults are logged and the task
// starts again while viewers remain.
void streamingTask() {
  streamEnd end = streamEnd::noViewers;
  bool faulted = false;
  try {
    end = screenCaptureLoopH264Multi();
  } catch (const std::exception& e) {
    base::logf("screenCapture PANIC: {}", e.what());
    faulted = true;
  } catch (...) {
    base::logLine("screenCapture PANIC: unknown exception");
    faulted = true;
  }
  // Without a display a restart would fail at once, again and again.
  if (!faulted && end == streamEnd::noScreen) std::this_thread::sleep_for(hostStreamTimings.noScreenPause);
  // The flag is cleared before the viewer check so that the restart's compare-exchange from 0 to 1
  // can succeed. In the other order the restart would find 1 and only request a keyframe.
  hostCaptureRunning = 0;
  if (anyAgentHasOpenVideoDC()) startCaptureIfNeeded();
}

}  // namespace

void startCaptureIfNeeded() {
  int expected = 0;
  // Exactly one caller wins the 0→1 exchange. Every other caller finds 1 and only raises the
  // keyframe flag, which the H.264 loop reads and resets on its ticks.
  if (!hostCaptureRunning.compare_exchange_strong(expected, 1)) {
    base::logLine("startCaptureIfNeeded: capture already running, triggering keyframe");
    hostForceKeyframe = 1;
    return;
  }
  base::logLine("startCaptureIfNeeded: starting capture loop");
  base::startTask("screenCapture", streamingTask);
}

void sendMonitorListToAgents() {
  std::vector<capture::MonitorInfo> monitors = capture::EnumMonitors();
  capture::SetCachedMonitors(monitors);
  // With zero or one monitor, no list is sent and the selection is reset to -1.
  if (monitors.size() < 2) {
    capture::SelectMonitor(-1);
    return;
  }
  int selected = capture::SelectedMonitor();
  // A negative selection means none is chosen yet. The primary monitor's Index is picked, or 0
  // when no monitor is flagged primary.
  if (selected < 0) {
    selected = 0;
    for (const auto& m : monitors) {
      if (m.Primary) {
        selected = m.Index;
        break;
      }
    }
    capture::SelectMonitor(selected);
  }
  base::OrderedJson list = base::OrderedJson::array();
  for (const auto& m : monitors) list.push_back(capture::toJson(m));
  base::OrderedJson msg = base::OrderedJson::object();
  msg["type"] = "monitor_list";
  msg["monitors"] = list;
  msg["selected"] = selected;
  sendToAllAgentCtrlDCs(base::dumpJson(msg));
  base::logf("monitor_list: sent {} monitor(s) to agents, selected={}", monitors.size(), selected);
}

void streamTicker::wait() {
  // The deadline advances from the previous one, not from now, so the period stays steady. If work
  // overran, the deadline is pulled to now. For example, with a 50 ms period and 120 ms of work,
  // this wait returns at once and the next tick comes 50 ms later, with no burst of missed ticks.
  next_ += period_;
  const auto now = std::chrono::steady_clock::now();
  if (next_ < now) next_ = now;
  std::this_thread::sleep_until(next_);
}

bool monitorChangeRequested(std::string_view loop) {
  // exchange(0) reads and clears the flag in one step, so one change request ends one loop.
  if (hostMonitorChanged.exchange(0) != 1) return false;
  base::logf("{}: monitor changed, restarting capture loop", loop);
  return true;
}

bool screenSizeChanged(std::string_view loop, int width, int height, const capture::RawPixels& grabbed) {
  if (grabbed.width == width && grabbed.height == height) return false;
  base::logf("{}: screen size changed {}x{} -> {}x{}, restarting capture loop", loop, width, height, grabbed.width,
             grabbed.height);
  return true;
}

void sendScreenInfoToAgents(int width, int height) {
  base::OrderedJson msg = base::OrderedJson::object();
  msg["type"] = "screen_info";
  msg["width"] = width;
  msg["height"] = height;
  msg["capture_method"] = capture::EffectiveMethod();
  sendToAllAgentCtrlDCs(base::dumpJson(msg));
}

base::Result<void> videoSink::send(std::span<const std::uint8_t> message) {
  return dc_.sendBinary(std::string_view(reinterpret_cast<const char*>(message.data()), message.size()));
}

}  // namespace norvane::app
