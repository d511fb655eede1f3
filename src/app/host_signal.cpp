/*
 * Dispatches each message of the host's relay registration connection by type. Registration
 * replies set or confirm the host code and the TURN settings and announce them to the pages. Pongs
 * refresh lastRelayPong, and join requests go to the pages. Viewer arrivals and departures update
 * the admitted and pending tables under globalMu before being passed on. Offers, candidates,
 * arrivals and departures reach the peer code only through the handler installed with
 * setHostPeerSignalHandler, which is kept under its own mutex. Session errors close the connection
 * so that the keep-alive reconnects.
 */
#include "app/host_signal.h"

#include <mutex>

#include "app/globals.h"
#include "app/host_state.h"
#include "app/locks.h"
#include "app/pages.h"
#include "app/window.h"
#include "base/log.h"
#include "base/text.h"

namespace norvane::app {
namespace {

using protocol::SignalMessage;

std::mutex peerHandlerMu;  // guards peerHandler
hostPeerSignalHandler peerHandler;

void toPeers(const SignalMessage& msg) {
  hostPeerSignalHandler handler;
  {
    std::lock_guard lock(peerHandlerMu);
    // The handler is copied under its own mutex and called unlocked. Callers hold no globalMu
    // here, since the peer handlers take it themselves.
    handler = peerHandler;
  }
  if (handler) handler(msg);
}

std::shared_ptr<signal::Client> currentRelayClient() {
  std::lock_guard lock(globalMu);
  return hostSigClient;
}

// "registered" and "session_resumed": the code stays ours, the TURN settings
// are the relay's (none when it sends none).
void onRegistered(const SignalMessage& msg, std::string_view warningName, bool withElevated) {
  std::string code, password;
  {
    std::lock_guard lock(globalMu);
    // If hostSession is "A" and the reply names "B", the warning is logged and "A" stays; with no
    // code yet, "B" is adopted.
    if (!hostSession.empty() && msg.session != hostSession) {
      base::logf("WARNING: {} returned session {} but we expected {} — keeping ours", warningName,
                 base::quote(msg.session), base::quote(hostSession));
    } else if (hostSession.empty()) {
      hostSession = msg.session;
      base::logf("Session (from relay): {}", hostSession);
    }
    // The TURN settings are replaced outright and become empty when the message carries none.
    hostTURNURLs = msg.turnUrls;
    hostTURNUser = msg.turnUsername;
    hostTURNPass = msg.turnPassword;
    code = hostSession;
    password = hostPassword;
  }
  base::OrderedJson init{{"type", "init"}, {"code", code}, {"password", password}};
  if (withElevated) init["elevated"] = msg.elevated;
  broadcastToBrowsers(init);
  showCodeInTitle(code);
}

void onRelayError(const SignalMessage& msg) {
  base::logf("Relay error: {}", msg.error);
  // A relay error counts as a session error when its text contains any of three fixed substrings;
  // any other error is only logged.
  const bool sessionError = msg.error.find("не найден") != std::string::npos ||
                            msg.error.find("токен") != std::string::npos ||
                            msg.error.find("занят") != std::string::npos;
  if (!sessionError) return;
  std::shared_ptr<signal::Client> client;
  {
    std::lock_guard lock(globalMu);
    client = hostSigClient;
    elevateResumeFailed = true;
  }
  if (client) {
    base::logLine("Closing relay connection due to session error, will reconnect...");
    // Closing ends relayKeepAlive's wait on this connection, and the loop then reconnects.
    client->Close();
  }
}

void onJoinRequest(const SignalMessage& msg) {
  base::logf("Incoming join request (req={})", msg.requestId);
  // In headless mode the request is refused at once, but the pages still get the join_request
  // event.
  if (headlessMode) {
    if (auto client = currentRelayClient()) {
      base::logf("Headless: rejecting passwordless join request {} (password required)", msg.requestId);
      SignalMessage reject;
      reject.type = protocol::MsgJoinRejected;
      reject.requestId = msg.requestId;
      (void)client->Send(reject);
    }
  }
  broadcastToBrowsers(base::OrderedJson{{"type", "join_request"}, {"request_id", msg.requestId}});
}

void onAgentJoined(const SignalMessage& msg) {
  base::logf("Agent joined: {} (version={}, name={}, session={})", msg.agentId, msg.version, msg.agentName,
             msg.agentSession);
  // An announcement without an id is logged but not recorded or forwarded.
  if (msg.agentId.empty()) return;
  {
    std::lock_guard lock(globalMu);
    pendingAgentNames[msg.agentId] = msg.agentName;
    pendingAgentSessions[msg.agentId] = msg.agentSession;
    // host_peers checks this set before answering an offer.
    admittedAgents.insert(msg.agentId);
  }
  // The peer side updates an existing viewer entry, answers an offer that
  // was waiting for this announcement and sends the viewer list.
  toPeers(msg);
}

void onIceRestart() {
  base::logLine("[FALLBACK] Agent requests relay-only ICE restart — will use relay-only for next offer");
  std::lock_guard lock(globalMu);
  hostNextOfferRelayOnly = true;
}

void onAgentLeft(const SignalMessage& msg) {
  base::logf("Agent left: {}", msg.agentId);
  {
    std::lock_guard lock(globalMu);
    admittedAgents.erase(msg.agentId);
    pendingAgentNames.erase(msg.agentId);
    pendingAgentSessions.erase(msg.agentId);
  }
  toPeers(msg);
}

void onHostReconnecting(const SignalMessage& msg) {
  if (msg.resumeToken.empty()) return;
  base::logLine("Host elevation: got resume token");
  std::lock_guard lock(globalMu);
  // The slot holds one token: while a token waits, a newer one is dropped and the older one is
  // kept.
  if (resumeTokenCh) {
    base::logLine("Host elevation: resumeTokenCh full, dropping");
    return;
  }
  resumeTokenCh = msg.resumeToken;
}

void sendJoinAnswer(std::string_view type, const std::string& requestID) {
  // Nothing is sent when the request id is empty or there is no relay client.
  if (requestID.empty()) return;
  auto client = currentRelayClient();
  if (!client) return;
  SignalMessage answer;
  answer.type = type;
  answer.requestId = requestID;
  (void)client->Send(answer);
}

}  // namespace

void setHostPeerSignalHandler(hostPeerSignalHandler handler) {
  std::lock_guard lock(peerHandlerMu);
  peerHandler = std::move(handler);
}

void approveJoin(const std::string& requestID) { sendJoinAnswer(protocol::MsgJoinApproved, requestID); }
void rejectJoin(const std::string& requestID) { sendJoinAnswer(protocol::MsgJoinRejected, requestID); }

void onHostSignal(SignalMessage msg) {
  const std::string& t = msg.type;
  if (t == protocol::MsgRegistered) {
    onRegistered(msg, "relay", false);
  } else if (t == protocol::MsgSessionResumed) {
    base::logf("Session resumed: session={} elevated={}", msg.session, msg.elevated);
    // session_resumed also passes the relay's elevated flag on to the pages.
    onRegistered(msg, "MsgSessionResumed", true);
  } else if (t == protocol::MsgRelayPong) {
    std::lock_guard lock(globalMu);
    // The heartbeat and the status loop read this to judge whether the connection is alive.
    lastRelayPong = relayClock::now();
  } else if (t == protocol::MsgJoinRequest) {
    onJoinRequest(msg);
  } else if (t == protocol::MsgAgentJoined) {
    onAgentJoined(msg);
  } else if (t == protocol::MsgOffer || t == protocol::MsgIce) {
    // Offers and candidates need no bookkeeping here and go straight to the peer handler.
    toPeers(msg);
  } else if (t == protocol::MsgIceRestart) {
    onIceRestart();
  } else if (t == protocol::MsgAgentLeft) {
    onAgentLeft(msg);
  } else if (t == protocol::MsgError) {
    onRelayError(msg);
  } else if (t == protocol::MsgHostReconnecting) {
    onHostReconnecting(msg);
  } else if (t == protocol::MsgHostReconnected) {
    base::logf("Host reconnected after elevation (elevated={})", msg.elevated);
    base::OrderedJson event{{"type", "host_reconnected"}, {"elevated", msg.elevated}};
    base::putString(event, "host_os", msg.hostOs);
    broadcastToBrowsers(event);
  }
  // Any other type is ignored.
}

}  // namespace norvane::app
