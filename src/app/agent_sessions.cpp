/*
 * Holds every viewer session in a registry ordered by creation, the identifier of the active one,
 * and the process-wide mirrors of the active session's state. Switching copies state both ways:
 * saveSessionFromGlobals writes the mirrors back into a record, and syncGlobalsFromSession loads a
 * record into the mirrors or resets them. The three locks (registryMu, activeSessionMu, globalMu)
 * are taken one at a time and released before the next, so no function here holds two at once.
 * sessionListMessage builds the page's tab list from a copy of the registry.
 */
#include "app/agent_sessions.h"

#include <algorithm>
#include <mutex>

#include "app/locks.h"
#include "app/pages.h"
#include "base/log.h"

namespace norvane::app {

std::shared_ptr<rtc::PeerConnection> agentPC;
std::shared_ptr<rtc::DataChannel> agentCtrlDC;
bool agentActive = false;
int remoteW = 0;
int remoteH = 0;
std::string remoteCaptureMethod;
bool clipboardEnabled = true;
std::vector<std::string> agentTURNURLs;
std::string agentTURNUser;
std::string agentTURNPass;

namespace {

// The registry: a lock of its own, held only inside these functions.
std::mutex registryMu;
std::vector<AgentSessionPtr> registry;  // guarded by registryMu, in creation order

std::string activeSessionID;  // guarded by activeSessionMu

}  // namespace

void AgentSession::setRemoteSizeIfActive(int width, int height) {
  // The active check runs before globalMu is taken, so activeSessionMu is never held together with
  // globalMu.
  const bool active = isActiveSession(ID);
  std::lock_guard lock(globalMu);
  RemoteW = width;
  RemoteH = height;
  if (active) {
    remoteW = width;
    remoteH = height;
  }
}

void addAgentSession(const AgentSessionPtr& session) {
  std::lock_guard lock(registryMu);
  // A record whose ID is already registered replaces the old one in its slot, so the creation
  // order is kept.
  auto it = std::find_if(registry.begin(), registry.end(), [&](const auto& s) { return s->ID == session->ID; });
  if (it != registry.end()) {
    *it = session;
  } else {
    registry.push_back(session);
  }
}

AgentSessionPtr getAgentSession(const std::string& id) {
  // "" stands for the home view, so it never matches a record and the registry lock is not taken.
  if (id.empty()) return nullptr;
  std::lock_guard lock(registryMu);
  for (const auto& s : registry) {
    if (s->ID == id) return s;
  }
  return nullptr;
}

AgentSessionPtr getActiveAgentSession() { return getAgentSession(getActiveSessionID()); }

std::vector<AgentSessionPtr> getAllAgentSessions() {
  std::lock_guard lock(registryMu);
  // Returns a copy, so callers can walk the sessions without holding registryMu.
  return registry;
}

AgentSessionPtr deleteAgentSession(const std::string& id) {
  AgentSessionPtr removed;
  {
    std::lock_guard lock(registryMu);
    auto it = std::find_if(registry.begin(), registry.end(), [&](const auto& s) { return s->ID == id; });
    // An unknown ID leaves the active identifier untouched.
    if (it == registry.end()) return nullptr;
    removed = *it;
    registry.erase(it);
  }
  // registryMu is already released here, and the active identifier is cleared only when it names
  // the removed record.
  std::lock_guard lock(activeSessionMu);
  if (activeSessionID == id) activeSessionID.clear();
  return removed;
}

bool isRegistered(const AgentSessionPtr& session) {
  // Compares pointers, so a record replaced by addAgentSession under the same ID no longer counts
  // as registered.
  return session && getAgentSession(session->ID) == session;
}

void setActiveAgentSession(const std::string& id) {
  std::lock_guard lock(activeSessionMu);
  activeSessionID = id;
}

std::string getActiveSessionID() {
  std::lock_guard lock(activeSessionMu);
  return activeSessionID;
}

bool isActiveSession(const std::string& sessionID) { return sessionID == getActiveSessionID(); }

void syncGlobalsFromSession(const AgentSessionPtr& s) {
  std::lock_guard lock(globalMu);
  if (s) {
    agentPC = s->PC;
    agentCtrlDC = s->CtrlDC;
    agentSigClient = s->SigClient;
    agentActive = true;
    remoteW = s->RemoteW;
    remoteH = s->RemoteH;
    remoteHostVersion = s->HostVersion;
    remoteHostElevated = s->HostElevated;
    remoteCaptureMethod = s->RemoteCaptureMethod;
    clipboardEnabled = s->ClipboardEnabled;
    agentTURNURLs = s->TURNURLs;
    agentTURNUser = s->TURNUser;
    agentTURNPass = s->TURNPass;
    return;
  }
  // With no record, every mirror but the TURN ones goes back to its start value.
  agentPC.reset();
  agentCtrlDC.reset();
  agentSigClient.reset();
  agentActive = false;
  remoteW = 0;
  remoteH = 0;
  remoteHostVersion.clear();
  remoteHostElevated = false;
  remoteCaptureMethod.clear();
  clipboardEnabled = true;
  // The TURN mirrors keep their values.
}

// A null record is skipped. Otherwise every mirror, TURN settings included, is copied, replacing
// the record's possibly stale fields.
void saveSessionFromGlobals(const AgentSessionPtr& s) {
  if (!s) return;
  std::lock_guard lock(globalMu);
  s->PC = agentPC;
  s->CtrlDC = agentCtrlDC;
  s->SigClient = agentSigClient;
  s->RemoteW = remoteW;
  s->RemoteH = remoteH;
  s->HostVersion = remoteHostVersion;
  s->HostElevated = remoteHostElevated;
  s->RemoteCaptureMethod = remoteCaptureMethod;
  s->ClipboardEnabled = clipboardEnabled;
  s->TURNURLs = agentTURNURLs;
  s->TURNUser = agentTURNUser;
  s->TURNPass = agentTURNPass;
}

void saveActiveSessionFromGlobals() {
  if (auto active = getActiveAgentSession()) saveSessionFromGlobals(active);
}

void switchToHome() {
  // Saving must come before the active identifier is cleared, or getActiveAgentSession would find
  // nothing and the session's mirrored state would be lost.
  saveActiveSessionFromGlobals();
  setActiveAgentSession("");
  syncGlobalsFromSession(nullptr);
  base::logLine("[SESSION] switched to home view");
  broadcastToBrowsers(base::OrderedJson{{"type", "session_switched"}, {"session_id", ""}, {"home", true}});
  broadcastSessionList();
}

base::OrderedJson sessionListMessage() {
  auto sessions = getAllAgentSessions();
  // Read once, so each entry's "active" flag and "active_id" agree even if the active session
  // changes meanwhile.
  const std::string active = getActiveSessionID();
  base::OrderedJson list = base::OrderedJson::array();
  for (const auto& s : sessions) {
    const char* status = "connecting";
    // A restarting host shows "reconnecting" whatever its ICE state; an ICE state of 0 stays
    // "connecting".
    if (s->InReconnect.load() != 0) {
      status = "reconnecting";
    } else if (int ice = s->ICEConnected.load(); ice == 1) {
      status = "connected";
    } else if (ice == 2) {
      status = "disconnected";
    }
    std::string hostName, displayName;
    {
      // ID and Code are const, so only these changeable fields need globalMu.
      std::lock_guard lock(globalMu);
      hostName = s->HostName;
      displayName = s->DisplayName;
    }
    base::OrderedJson info = base::OrderedJson::object();
    info["id"] = s->ID;
    info["code"] = s->Code;
    info["status"] = status;
    info["host_name"] = hostName;
    info["display_name"] = displayName;
    info["active"] = s->ID == active;
    list.push_back(std::move(info));
  }
  return base::OrderedJson{{"type", "session_list"}, {"sessions", std::move(list)}, {"active_id", active}};
}

void broadcastSessionList() { broadcastToBrowsers(sessionListMessage()); }

}  // namespace norvane::app
