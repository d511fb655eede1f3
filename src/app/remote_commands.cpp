/*
 * Binds the page's remote-control commands to handlers that write to the active viewer session's
 * control channel. activeControlChannel copies that channel out under globalMu, so sends happen
 * without the lock held. Input and viewport messages pass on the page's own text unchanged, while
 * the other commands send fixed messages. When the channel is missing or not open, the command is
 * dropped; some handlers log this, and the screenshot handler answers the pages itself.
 */
#include "app/remote_commands.h"

#include <mutex>

#include "app/agent_sessions.h"
#include "app/host_agents.h"
#include "app/locks.h"
#include "app/pages.h"
#include "app/ui_commands.h"
#include "base/json.h"
#include "base/log.h"
#include "rtc/rtc.h"

namespace norvane::app {

// Counts every input command that found no open channel, across all input types.
std::atomic<int> inputDropCount{0};

namespace {

using channelPtr = std::shared_ptr<rtc::DataChannel>;

channelPtr activeControlChannel() {
  std::lock_guard lock(globalMu);
  return agentCtrlDC;
}

bool isOpen(const channelPtr& dc) { return dc && dc->readyState() == rtc::ChannelState::Open; }

// Mouse, keys, monitor and layout: the page's text goes to the host as it is.
void forwardInput(PageConn&, const base::Json& msg, std::string_view text) {
  const std::string type = base::getString(msg, "type");
  const channelPtr dc = activeControlChannel();
  // After a send attempt the function returns whether or not it worked. A failed send is logged
  // but does not count as a drop.
  if (isOpen(dc)) {
    if (auto sent = dc->sendText(text); !sent) base::logf("[INPUT-AGENT] SendText error for {}: {}", type, sent.error());
    return;
  }
  const int drops = ++inputDropCount;
  // Throttles the log: drops 1 to 5 are logged, drops 6 to 99 are silent, and after that only 100,
  // 200 and so on are logged.
  if (drops <= 5 || drops % 100 == 0) {
    base::logf("[INPUT-AGENT] DROPPED {} (dc=nil={} state={} drops={})", type, dc == nullptr,
               dc ? rtc::channelStateName(dc->readyState()) : "0", drops);
  }
}

// The viewer's window size; on a machine that only hosts it goes to the
// first viewer connected to it.
void viewport(PageConn&, const base::Json&, std::string_view text) {
  channelPtr dc = activeControlChannel();
  // With no active viewer session, the first connected viewer's channel is used instead.
  if (!dc) dc = getFirstAgentCtrlDC();
  if (isOpen(dc)) (void)dc->sendText(text);
}

void ctrlAltDel(PageConn&, const base::Json&) {
  const channelPtr dc = activeControlChannel();
  if (!isOpen(dc)) {
    base::logLine("[INPUT-AGENT] ctrl_alt_del dropped (no DC)");
    return;
  }
  if (auto sent = dc->sendText(R"({"type":"ctrl_alt_del"})"); !sent) {
    base::logf("[INPUT-AGENT] ctrl_alt_del send error: {}", sent.error());
  } else {
    base::logLine("[INPUT-AGENT] ctrl_alt_del forwarded to host");
  }
}

// The host answers with the picture; without a channel the page is told at
// once that there is none.
void takeScreenshot(PageConn&, const base::Json&) {
  const channelPtr dc = activeControlChannel();
  // If there is no open channel, or the send fails, the pages are sent a bare screenshot_ready
  // instead of waiting for the host.
  if (isOpen(dc) && dc->sendText(R"({"type":"take_screenshot"})")) return;
  broadcastToBrowsers(base::OrderedJson{{"type", "screenshot_ready"}});
}

void requestJpeg(PageConn&, const base::Json&) {
  base::logLine("Agent: browser requests JPEG fallback (VideoDecoder unavailable)");
  const channelPtr dc = activeControlChannel();
  if (isOpen(dc)) (void)dc->sendText(R"({"type":"switch_to_jpeg"})");
}

void requestKeyframe(PageConn&, const base::Json&) {
  const channelPtr dc = activeControlChannel();
  // A missing channel and a channel that is not open are logged separately; the second log also
  // gives the state.
  if (!dc) {
    base::logLine("[KEYFRAME-REQ] agentCtrlDC is nil, cannot send force_keyframe");
    return;
  }
  if (!isOpen(dc)) {
    base::logf("[KEYFRAME-REQ] agentCtrlDC state={}, cannot send force_keyframe",
               rtc::channelStateName(dc->readyState()));
    return;
  }
  (void)dc->sendText(R"({"type":"force_keyframe"})");
}

void toggleClipboard(PageConn& asker, const base::Json&) {
  bool enabled = false;
  channelPtr dc;
  {
    // The flip and the read happen under one lock, so two toggles at the same time each see a
    // different result.
    std::lock_guard lock(globalMu);
    clipboardEnabled = !clipboardEnabled;
    enabled = clipboardEnabled;
    dc = agentCtrlDC;
  }
  base::logf("clipboard sharing: {}", enabled);
  // Only the asking page is told the new state, and it is told even when no channel is open to
  // pass it to the host.
  sendJSON(asker, base::OrderedJson{{"type", "clipboard_state"}, {"enabled", enabled}});
  if (!isOpen(dc)) return;
  const std::string text = base::dumpJson(base::OrderedJson{{"type", "clipboard_enable"}, {"enabled", enabled}});
  if (auto sent = dc->sendText(text); !sent) {
    base::logf("clipboard: failed to send clipboard_enable to host: {}", sent.error());
  } else {
    base::logf("clipboard: sent clipboard_enable={} to host", enabled);
  }
}

}  // namespace

// The nine input types and viewport take the message text, so they are wrapped in
// uiTextCommandHandler; the other handlers are registered directly.
void registerRemoteCommands() {
  for (const char* type : {"mouse_move", "mouse_down", "mouse_up", "mouse_dblclick", "mouse_wheel", "key_down",
                           "key_up", "select_monitor", "switch_layout"}) {
    registerUICommand(type, uiTextCommandHandler(forwardInput));
  }
  registerUICommand("viewport", uiTextCommandHandler(viewport));
  registerUICommand("ctrl_alt_del", ctrlAltDel);
  registerUICommand("take_screenshot", takeScreenshot);
  registerUICommand("request_jpeg", requestJpeg);
  registerUICommand("request_keyframe", requestKeyframe);
  registerUICommand("toggle_clipboard", toggleClipboard);
}

}  // namespace norvane::app
