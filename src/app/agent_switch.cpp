// Switching the active viewer session (a tab of the page).
#include <mutex>

#include "app/agent_connect.h"
#include "app/agent_sessions.h"
#include "app/locks.h"
#include "app/pages.h"
#include "base/log.h"
#include "rtc/rtc.h"

namespace norvane::app {

bool switchToSession(const std::string& id) {
  auto s = getAgentSession(id);
  if (!s) {
    base::logf("[SESSION] switchToSession: session {} not found", id);
    return false;
  }
  // The session being left keeps its state. Switching to the session that
  // is already active saves too: its clipboard switch and capture method
  // live only in the mirrors while it is active, and are kept that way.
  saveActiveSessionFromGlobals();
  setActiveAgentSession(id);
  syncGlobalsFromSession(s);
  base::logf("[SESSION] switched to session {} (code={})", id, s->Code);
  std::shared_ptr<rtc::DataChannel> ctrl;
  {
    std::lock_guard lock(globalMu);
    ctrl = s->CtrlDC;
  }
  // A full picture at once, instead of waiting for the next change.
  if (ctrl && ctrl->readyState() == rtc::ChannelState::Open) {
    (void)ctrl->sendText(R"({"type":"force_keyframe"})");
    base::logf("[SESSION] requested keyframe for session {}", id);
  }
  broadcastToBrowsers(base::OrderedJson{{"type", "session_switched"}, {"session_id", id}});
  broadcastSessionList();
  return true;
}

}  // namespace norvane::app
