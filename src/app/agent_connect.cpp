/*
 * Runs viewer sessions. startAgentSession creates, registers and activates a session, connects it
 * to the relay, sends the join, and blocks until that relay connection ends. Relay messages arrive
 * through a weak session pointer and are dispatched to handlers. These store results in the
 * session and, under globalMu, in the active-session globals, then notify the pages. Every ending
 * goes through deleteAgentSession, and only the caller that actually removes the session closes
 * its links and resets the mirrors, so teardown happens once.
 */
#include "app/agent_connect.h"

#include <mutex>
#include <thread>

#include "app/agent_peer.h"
#include "app/agent_sessions.h"
#include "app/config.h"
#include "app/endpoint.h"
#include "app/globals.h"
#include "app/history.h"
#include "app/locks.h"
#include "app/pages.h"
#include "base/log.h"
#include "base/task.h"
#include "rtc/rtc.h"
#include "signal/client.h"
#include "version/version.h"

namespace norvane::app {

// Holds the default durations unless changed before any session starts.
agentTimings agentSessionTimings;
std::atomic<uint64_t> sessionCounter{0};

namespace {

using protocol::SignalMessage;

// Texts from the relay that reach the page, the history or the log are cut
// to a sane length.
constexpr size_t kMaxRelayText = 256;
constexpr size_t kMaxRelayError = 1024;

// Example: with a limit of 256, a 300-byte text keeps its first 256 bytes.
std::string bounded(const std::string& text, size_t limit) {
  return text.size() <= limit ? text : text.substr(0, limit);
}

// The log shows only the password's length: "abc" becomes "***".
std::string stars(const std::string& secret) { return std::string(secret.size(), '*'); }

base::OrderedJson agentStatus(const char* status) {
  return base::OrderedJson{{"type", "agent_status"}, {"status", status}};
}

// The session's connections as they are now.
struct sessionLinks {
  std::shared_ptr<signal::Client> relay;
  std::shared_ptr<rtc::PeerConnection> pc;
};
// Both pointers are copied under globalMu, so callers use them without holding the lock.
sessionLinks linksOf(const AgentSession& s) {
  std::lock_guard lock(globalMu);
  return {s.SigClient, s.PC};
}

void closeLinks(const sessionLinks& links) {
  if (links.pc) links.pc->close();
  if (links.relay) links.relay->Close();
}

// Tells the relay the viewer leaves, then closes. Should the leave not make it
// out before the close, the relay takes the closed connection as the viewer's
// departure all the same.
void leaveAndClose(const sessionLinks& links) {
  // The send result is ignored because the close follows either way.
  if (links.relay) {
    SignalMessage leave;
    leave.type = protocol::MsgLeave;
    (void)links.relay->Send(leave);
  }
  closeLinks(links);
}

// Removes a session that failed before or without its peer connection
// mattering (relay error, approval time-out): the page of the active one
// has already been told why.
void dropFailedSession(const AgentSessionPtr& s) {
  // Whether the session is active is read before deletion, since a deleted session is no longer
  // active.
  const bool wasActive = isActiveSession(s->ID);
  // A false result means another path already removed the session and did this cleanup.
  if (!deleteAgentSession(s->ID)) return;
  closeLinks(linksOf(*s));
  if (wasActive) syncGlobalsFromSession(nullptr);
  broadcastSessionList();
}

void onJoinPending(const AgentSessionPtr& s) {
  broadcastActiveOnly(s->ID, agentStatus("waiting_approval"));
  auto client = linksOf(*s).relay;
  std::weak_ptr<AgentSession> weak = s;
  // The task holds the session weakly, so it does not keep an ended session alive.
  base::startTask("agent-approval-wait", [weak, client] {
    // Ends early when the session's relay connection ends: nothing to wait for then.
    if (client && client->Done()->waitFor(agentSessionTimings.approvalWait)) return;
    // With no relay client there is nothing to wait on, so the full approval time is slept.
    if (!client) std::this_thread::sleep_for(agentSessionTimings.approvalWait);
    auto session = weak.lock();
    // No time-out is reported if the session is gone, has a peer connection (the host approved),
    // or is in an elevation reconnect.
    if (!session || !isRegistered(session) || linksOf(*session).pc || session->InReconnect.load() != 0) return;
    base::logf("[AGENT] waiting_approval timeout ({}s) session={} — host did not approve, closing",
               std::chrono::duration_cast<std::chrono::seconds>(agentSessionTimings.approvalWait).count(),
               session->ID);
    auto failed = agentStatus("failed");
    failed["msg"] = "Хост не подтвердил подключение за 60 секунд. Возможно, Norvane на хосте не отвечает — проверьте хост.";
    broadcastActiveOnly(session->ID, failed);
    dropFailedSession(session);
  });
}

void onRelayError(const AgentSessionPtr& s, const SignalMessage& msg) {
  const std::string error = bounded(msg.error, kMaxRelayError);
  base::logf("[AGENT] MsgError from relay: {}", error);
  auto failed = agentStatus("failed");
  failed["msg"] = error;
  broadcastActiveOnly(s->ID, failed);
  dropFailedSession(s);
}

void onJoined(const AgentSessionPtr& s, const SignalMessage& msg) {
  const std::string version = bounded(msg.version, kMaxRelayText);
  const std::string hostName = bounded(msg.hostName, kMaxRelayText);
  const std::string hostOs = bounded(msg.hostOs, kMaxRelayText);
  // Read before taking globalMu.
  const bool active = isActiveSession(s->ID);
  {
    std::lock_guard lock(globalMu);
    s->HostVersion = version;
    s->HostElevated = msg.elevated;
    s->HostName = hostName;
    if (active) {
      remoteHostVersion = version;
      remoteHostElevated = msg.elevated;
    }
  }
  // When the history entry takes the host's name, the display name follows and pages reload the
  // history.
  if (!hostName.empty() && autoSetHistoryName(s->Code, hostName)) {
    {
      std::lock_guard lock(globalMu);
      s->DisplayName = hostName;
    }
    broadcastToBrowsers(base::OrderedJson{{"type", "history_update"}});
  }
  {
    std::lock_guard lock(globalMu);
    // Otherwise an unnamed session falls back to the host name.
    if (s->DisplayName.empty()) s->DisplayName = hostName;
  }
  broadcastSessionList();
  broadcastActiveOnly(s->ID, base::OrderedJson{{"type", "host_version"}, {"version", version}, {"host_os", hostOs}});
  // The message is copied into the task, because building the peer waits up to gatheringLimit for
  // candidates.
  base::startTask("agent-peer", [s, msg] { buildAgentPeer(s, msg); });
}

void onAnswer(const AgentSessionPtr& s, const SignalMessage& msg) {
  auto pc = linksOf(*s).pc;
  // An answer that arrives before the peer connection exists is dropped.
  if (!pc) {
    base::logf("[AGENT] answer ignored: session {} has no peer connection", s->ID);
    return;
  }
  if (auto applied = pc->setRemoteDescription(rtc::SdpType::Answer, msg.sdp); !applied) {
    base::logf("Agent: set remote answer error: {}", applied.error());
  } else {
    base::logf("Agent: remote answer applied (len={})", msg.sdp.size());
  }
}

void onIce(const AgentSessionPtr& s, const SignalMessage& msg) {
  if (auto pc = linksOf(*s).pc) (void)pc->addRemoteCandidate(msg.candidate);  // errors are ignored
}

void onHostLeft(const AgentSessionPtr& s) {
  base::logf("[AGENT] Host left: relay reports host gone for session {}", s->ID);
  // The stop runs on its own task, so the relay client is not closed from inside its own message
  // callback.
  base::startTask("agent-host-left", [id = s->ID] {
    broadcastActiveOnly(id, base::OrderedJson{{"type", "agent_status"},
                                              {"status", "error"},
                                              {"msg", "Соединение разорвано: хост отключился"},
                                              {"session_id", id}});
    stopAgentSession(id);
  });
}

void onHostReconnecting(const AgentSessionPtr& s, const SignalMessage& msg) {
  base::logf("[AGENT] Host reconnecting for elevation (timeout={}s)", msg.timeout);
  // While this is 1, the approval time-out is skipped. The ICE handler then sends no disconnect
  // status and resets the value to 0 once connected.
  s->InReconnect.store(1);
  broadcastActiveOnly(s->ID, base::OrderedJson{{"type", "host_reconnecting"}, {"timeout", msg.timeout}});
}

void onHostReconnected(const AgentSessionPtr& s, const SignalMessage& msg) {
  const std::string version = bounded(msg.version, kMaxRelayText);
  base::logf("[AGENT] Host reconnected (elevated={}, version={}), doing full reconnect...", msg.elevated, version);
  const bool active = isActiveSession(s->ID);
  {
    std::lock_guard lock(globalMu);
    s->HostVersion = version;
    if (!version.empty() && active) remoteHostVersion = version;
  }
  broadcastActiveOnly(s->ID, base::OrderedJson{{"type", "host_reconnected"},
                                               {"elevated", msg.elevated},
                                               {"host_os", bounded(msg.hostOs, kMaxRelayText)},
                                               {"host_version", version}});
  // The session is stopped before the restart, so its identifier, code and password are copied.
  // startAgent takes a new identifier and blocks this task until the new session ends.
  base::startTask("agent-full-reconnect", [id = s->ID, code = s->Code, password = s->Password] {
    base::logf("[AGENT] Full reconnect: stopping session {}, will restart with code={}", id, code);
    stopAgentSession(id);
    std::this_thread::sleep_for(agentSessionTimings.reconnectPause);
    base::logLine("[AGENT] Full reconnect: starting fresh connection");
    startAgent(code, password);
  });
}

void onAgentSignal(const std::weak_ptr<AgentSession>& weak, const SignalMessage& msg) {
  // Messages arriving after the session is freed are dropped.
  auto s = weak.lock();
  if (!s) return;
  base::logf("[AGENT] relay message: {} (session={})", msg.type, s->ID);
  const std::string& t = msg.type;
  if (t == protocol::MsgJoinPending) {
    onJoinPending(s);
  } else if (t == protocol::MsgError) {
    onRelayError(s, msg);
  } else if (t == protocol::MsgJoined) {
    onJoined(s, msg);
  } else if (t == protocol::MsgAnswer) {
    onAnswer(s, msg);
  } else if (t == protocol::MsgIce) {
    onIce(s, msg);
  } else if (t == protocol::MsgAgentLeft) {
    onHostLeft(s);
  } else if (t == protocol::MsgHostReconnecting) {
    onHostReconnecting(s, msg);
  } else if (t == protocol::MsgHostReconnected) {
    onHostReconnected(s, msg);
  }
  // Any other type is ignored.
}

// The active session has gone: the mirrors are reset and, when sessions
// remain, one of them (the oldest) becomes active.
void afterActiveSessionEnded() {
  syncGlobalsFromSession(nullptr);
  auto remaining = getAllAgentSessions();
  if (!remaining.empty()) switchToSession(remaining.front()->ID);
}

}  // namespace

void startAgent(const std::string& code, const std::string& password) {
  // Pre-increment makes the first identifier "s1".
  const uint64_t n = ++sessionCounter;
  startAgentSession(code, password, "s" + std::to_string(n));
}

void startAgentSession(const std::string& code, const std::string& password, const std::string& id) {
  auto s = std::make_shared<AgentSession>(id, code, password, lookupSessionName(code));
  // The session being left keeps its state; the new one starts from its own
  // empty record, so no command reaches the old host through stale mirrors.
  saveActiveSessionFromGlobals();
  addAgentSession(s);
  setActiveAgentSession(id);
  syncGlobalsFromSession(s);
  base::logf("[AGENT] startAgentSession: session={} code={} password={}", id, code, stars(password));
  broadcastToBrowsers(base::OrderedJson{{"type", "agent_status"}, {"status", "connecting"}, {"session_id", id}});
  broadcastSessionList();

  // Viewer sessions always dial the built-in relay endpoint, whatever relay
  // the host side registers at.
  std::weak_ptr<AgentSession> weak = s;
  // The callback holds only a weak pointer, so the relay client does not keep the session alive.
  auto connected = signal::Connect(defaultRelayEndpoint(), [weak](SignalMessage msg) { onAgentSignal(weak, msg); });
  if (!connected) {
    base::logf("[AGENT] sig.Connect failed: {}", connected.error());
    auto failed = agentStatus("failed");
    failed["msg"] = "Релей недоступен";
    broadcastActiveOnly(id, failed);
    // Unlike dropFailedSession, this does not close links, because none are stored yet.
    const bool wasActive = isActiveSession(id);
    deleteAgentSession(id);
    if (wasActive) syncGlobalsFromSession(nullptr);
    broadcastSessionList();
    return;
  }
  std::shared_ptr<signal::Client> client = *connected;
  const bool active = isActiveSession(id);
  {
    std::lock_guard lock(globalMu);
    s->SigClient = client;
    // The global mirror is set only if this session is still the active one.
    if (active) agentSigClient = client;
  }
  SignalMessage join;
  join.type = protocol::MsgJoin;
  join.session = code;
  join.password = password;
  join.hostName = loadMachineName();
  join.version = version::Version();
  {
    std::lock_guard lock(globalMu);
    // hostSession is read under globalMu.
    join.agentSession = hostSession;
  }
  (void)client->Send(join);

  // Teardown below happens only after the relay connection is done.
  client->Done()->wait();

  const bool wasActive = isActiveSession(id);
  // deleteAgentSession fails when stopAgentSession or dropFailedSession already removed the
  // session; then only the session list is sent.
  if (deleteAgentSession(id)) {
    base::logf("[AGENT] relay connection of session {} ended", id);
    closeLinks(linksOf(*s));
    if (wasActive) {
      syncGlobalsFromSession(nullptr);
      broadcastToBrowsers(agentStatus("disconnected"));
      // The page's clipboard control returns to its enabled state.
      broadcastToBrowsers(base::OrderedJson{{"type", "clipboard_state"}, {"enabled", true}});
      afterActiveSessionEnded();
    }
  }
  broadcastSessionList();
}

void stopAgentSession(const std::string& id) {
  const bool wasActive = isActiveSession(id);
  // Returns the removed session, or null when it was already gone.
  auto s = deleteAgentSession(id);
  if (!s) {
    base::logf("[AGENT] stopAgentSession: session {} not found", id);
    return;
  }
  // HOOK: a running session recording is finished here under the session's
  // display name (after asking the host to stop drawing the cursor).
  leaveAndClose(linksOf(*s));
  if (wasActive) {
    // HOOK: the keyboard hook is uninstalled here.
    syncGlobalsFromSession(nullptr);
    broadcastToBrowsers(agentStatus("disconnected"));
    afterActiveSessionEnded();
  }
  broadcastSessionList();
}

void closeAllAgentSessions() {
  // Sessions stay registered here; only their leave messages and connections are handled.
  for (const auto& s : getAllAgentSessions()) leaveAndClose(linksOf(*s));
}

}  // namespace norvane::app
