// The routing registry: which connection holds which session code, which
// viewers each host has admitted, the joins waiting for a host's approval,
// and the hosts that are restarting and may resume. Every message from every
// connection passes through here; one lock guards all of it. Messages are
// handed to Peer::send while the lock is held, which never blocks and never
// calls back, so every peer sees the relay's messages in the order the
// relay decided them.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "base/json.h"
#include "relay/limiter.h"
#include "relay/message.h"
#include "relay/peer.h"
#include "relay/turn.h"

namespace norvane::relay {

struct RouterSettings {
  LimiterSettings limiter;
  TurnConfig turn;
  // Joins waiting for approval per host; more are refused so that nobody can
  // flood a host's user with requests.
  size_t maxPendingJoins = 16;
  // How long a restarting host may stay away when it names no time, and at most.
  std::chrono::seconds defaultReconnectWait = std::chrono::seconds(30);
  std::chrono::seconds maxReconnectWait = std::chrono::seconds(300);
};

class Router {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Router(RouterSettings settings);

  // One received text message; invalid JSON and unknown types are dropped.
  void onMessage(const PeerPtr& peer, std::string_view text);
  // The connection has closed.
  void onClose(const PeerPtr& peer);
  // Ends the waits of restarting hosts that did not come back in time.
  void expire(Clock::time_point now);

  size_t hostCount() const;

 private:
  struct PendingJoin {
    PeerPtr viewer;
    std::string version;
    std::string agentName;
    std::string agentSession;
  };
  struct HostRecord {
    std::string code;  // as the host registered it
    PeerPtr peer;      // none while the host restarts
    std::string password;  // a secret: never logged
    std::string version;
    std::string hostName;
    std::string hostOs;
    bool elevated = false;
    std::set<std::string> viewers;               // admitted agent ids
    std::map<std::string, PendingJoin> pending;  // by request id
    std::string resumeToken;                     // a secret: never logged
    Clock::time_point resumeDeadline{};
  };
  struct ViewerRecord {
    PeerPtr peer;
    std::string hostKey;
  };
  enum class Role { none, host, viewer, waiting };
  struct PeerState {
    Role role = Role::none;
    std::string hostKey;
    std::string agentId;    // Role::viewer
    std::string requestId;  // Role::waiting
  };

  // Everything below runs with mu_ held.
  void dispatch(const PeerPtr& peer, PeerState& state, const std::string& type, const base::Json& msg,
                Clock::time_point now);
  void handleRegister(const PeerPtr& peer, PeerState& state, const base::Json& msg);
  void handleUnregister(const PeerPtr& peer, PeerState& state);
  void handleUpdatePassword(const PeerPtr& peer, PeerState& state, const base::Json& msg);
  void handleJoin(const PeerPtr& peer, PeerState& state, const base::Json& msg, Clock::time_point now);
  void handleJoinAnswer(const PeerPtr& peer, PeerState& state, const base::Json& msg, bool approved);
  void handleViewerSignal(const PeerPtr& peer, PeerState& state, const std::string& type, const base::Json& msg);
  void handleHostSignal(const PeerPtr& peer, PeerState& state, const std::string& type, const base::Json& msg);
  void handleLeave(PeerState& state);
  void handleHostReconnecting(const PeerPtr& peer, PeerState& state, const base::Json& msg, Clock::time_point now);
  void handleResume(const PeerPtr& peer, PeerState& state, const base::Json& msg, Clock::time_point now);

  void admit(HostRecord& host, const std::string& hostKey, const PendingJoin& join);
  void removeViewer(PeerState& state);
  void removePending(PeerState& state);
  // Drops a registration: its viewers get "agent_left", waiting joins an error.
  void releaseHost(const std::string& hostKey, std::string_view why);
  void refusePending(HostRecord& host);
  std::string newSessionCode() const;
  Signal withTurn(Signal signal, const std::string& code) const;

  void deliver(const PeerPtr& peer, const Signal& signal);
  void sendError(const PeerPtr& peer, std::string text);

  RouterSettings settings_;
  mutable std::mutex mu_;  // guards everything below
  JoinLimiter limiter_;
  std::map<std::string, HostRecord> hosts_;      // by code key
  std::map<std::string, ViewerRecord> viewers_;  // by agent id
  std::map<uint64_t, PeerState> peers_;          // by Peer::id
  uint64_t droppedRoutes_ = 0;
};

// The key a session code is stored under: the code without its group
// separators, so "123-456" and "123456" name the same host. Empty when the
// code holds anything but letters, digits, '-' and spaces.
std::string sessionKey(std::string_view code);

}  // namespace norvane::relay
