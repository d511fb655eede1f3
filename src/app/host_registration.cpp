/*
 * Keeps the host registered at the relay. relayKeepAlive dials in a loop, publishes each new
 * client in hostSigClient and sends a register message. It also runs a heartbeat task that pings
 * and closes a connection whose pongs stop. When the connection ends, the heartbeat is stopped and
 * joined, the pages are told, and after a delay the loop dials again. relayStatusLoop separately
 * reports connection state and versions to the pages on a timer. Code changes unregister and
 * re-register on the live connection, other parts send through sendToHostRelay, and all of them
 * read shared state under globalMu.
 */
#include "app/host_registration.h"

#include <cmath>
#include <memory>
#include <mutex>

#include "app/config.h"
#include "app/credentials.h"
#include "app/globals.h"
#include "app/host_signal.h"
#include "app/host_state.h"
#include "app/locks.h"
#include "app/pages.h"
#include "app/window.h"
#include "base/log.h"
#include "base/text.h"
#include "protocol/signal_message.h"
#include "version/version.h"

namespace norvane::app {
namespace {

using protocol::SignalMessage;

// A OneShot that nothing fires, used when the caller passes no stop.
const base::OneShot neverStops;

SignalMessage ofType(std::string_view type) {
  SignalMessage m;
  m.type = type;
  return m;
}

// Page events of the loop go out on a task of their own, so that a slow page
// never delays the loop.
void notifyRelayStatus(bool connected) {
  base::startTask("relay-status-event", [connected] {
    broadcastToBrowsers(base::OrderedJson{{"type", "relay_status"}, {"connected", connected}});
  });
}

double secondsSince(relayClock::time_point t) {
  return std::chrono::duration<double>(relayClock::now() - t).count();
}

// Sends "relay_ping" every heartbeatInterval and closes a connection whose
// relay has not answered for longer than pongTimeout.
void heartbeat(const relayTimings& timings, const base::OneShot& stop) {
  while (!stop.waitFor(timings.heartbeatInterval)) {
    std::shared_ptr<signal::Client> client;
    relayClock::time_point pong;
    {
      std::lock_guard lock(globalMu);
      client = hostSigClient;
      pong = lastRelayPong;
    }
    if (client && !client->IsClosed()) (void)client->Send(ofType(protocol::MsgRelayPing));
    // With the default 10s ping and 25s timeout and a last pong at 0s, the checks at 10s and 20s
    // pass and the one at 30s closes the connection.
    const auto silent = relayClock::now() - pong;
    if (silent > timings.pongTimeout) {
      base::logf("[RELAY] heartbeat: no pong for {:.0f}s, closing connection", secondsSince(pong));
      // Closing makes the connection's Done fire, which ends the wait loop in relayKeepAlive and
      // leads to a reconnect.
      if (client) client->Close();
    }
  }
}

SignalMessage registerMessage() {
  SignalMessage m;
  m.type = protocol::MsgRegister;
  {
    std::lock_guard lock(globalMu);
    m.session = hostSession;
    m.password = hostPassword;
  }
  m.version = version::Version();
  m.hostName = loadMachineName();
  m.elevated = runningElevated();
  m.hostOs = "linux";
  return m;
}

}  // namespace

void relayKeepAlive(const std::string& relayURL, signal::OnMessage onMsg, const relayTimings& timings,
                    const base::OneShot* stop) {
  if (!stop) stop = &neverStops;
  int reconnectCount = 0;
  while (!stop->fired()) {
    ++reconnectCount;
    base::logf("[RELAY] connect attempt #{} to {}", reconnectCount, relayURL);
    auto connected = signal::Connect(relayURL, onMsg);
    if (!connected) {
      base::logf("[RELAY] connect #{} failed: {}, retrying in 3s...", reconnectCount, connected.error());
      notifyRelayStatus(false);
      // waitFor returns early when stop fires, so a stop does not wait out the retry delay.
      stop->waitFor(timings.connectRetry);
      continue;
    }
    std::shared_ptr<signal::Client> client = *connected;
    std::string session;
    {
      std::lock_guard lock(globalMu);
      session = hostSession;
      hostSigClient = client;
      // The pong time restarts at connect so that the heartbeat does not judge the new connection
      // by the old one's silence.
      lastRelayPong = relayClock::now();
    }
    base::logf("[RELAY] connected, registering session {}...", session);
    SignalMessage reg = registerMessage();
    (void)client->Send(reg);
    base::logf("[RELAY] register sent for session {}", reg.session);
    notifyRelayStatus(true);

    // The update check for this connection starts here once self-update exists.
    auto heartbeatStop = std::make_shared<base::OneShot>();
    auto heartbeatDone =
        base::startTask("relay-heartbeat", [timings, heartbeatStop] { heartbeat(timings, *heartbeatStop); });

    // Polls every 200ms so a fired stop is noticed and turned into a close, which in turn fires
    // Done.
    while (!client->Done()->waitFor(std::chrono::milliseconds(200))) {
      if (stop->fired()) client->Close();
    }
    heartbeatStop->fire();
    // The heartbeat is stopped and waited for before the next attempt, so at most one runs per
    // connection.
    heartbeatDone->wait();
    base::logf("[RELAY] disconnected (attempt #{}), reconnecting in 2s...", reconnectCount);
    notifyRelayStatus(false);
    stop->waitFor(timings.reconnectDelay);
  }
}

void relayStatusLoop(const relayTimings& timings, const base::OneShot* stop) {
  if (!stop) stop = &neverStops;
  while (!stop->waitFor(timings.statusInterval)) {
    std::shared_ptr<signal::Client> host, agent;
    relayClock::time_point pong;
    std::string remoteVersion;
    bool remoteElevated = false;
    {
      std::lock_guard lock(globalMu);
      host = hostSigClient;
      agent = agentSigClient;
      pong = lastRelayPong;
      remoteVersion = remoteHostVersion;
      remoteElevated = remoteHostElevated;
    }
    const double pongAge = secondsSince(pong);
    bool connected = host && !host->IsClosed();
    // A recent pong is required only when no viewer session exists; with agentSigClient set, an
    // open host connection is enough.
    if (!agent) connected = connected && relayClock::now() - pong < timings.pongTimeout;
    // With a viewer session, the remote host's version and elevation are reported, otherwise this
    // process's own; the own version is left empty while disconnected.
    const bool hostElevated = agent ? remoteElevated : runningElevated();
    std::string hostVersion = agent ? remoteVersion : (connected ? version::Version() : "");
    base::OrderedJson status = {{"type", "relay_status"},
                                {"connected", connected},
                                {"agent_version", version::Version()},
                                {"host_elevated", hostElevated}};
    base::putString(status, "host_version", hostVersion);
    broadcastToBrowsers(status);
    base::logf("[DIAG-TICKER] relay_status: connected={} acl={} rhv={} hv={} pongAge={:.0f}s", connected,
               agent != nullptr, base::quote(remoteVersion), base::quote(hostVersion), pongAge);
  }
}

void sendToHostRelay(const SignalMessage& msg) {
  std::shared_ptr<signal::Client> client;
  {
    std::lock_guard lock(globalMu);
    client = hostSigClient;
  }
  // Without a client the message is dropped, and the result of the send is ignored.
  if (client) (void)client->Send(msg);
}

std::string regenerateHostCode() {
  const std::string code = regenerateCode();
  SignalMessage reg;
  reg.type = protocol::MsgRegister;
  reg.session = code;
  reg.hostName = loadMachineName();
  reg.hostOs = "linux";
  {
    std::lock_guard lock(globalMu);
    hostSession = code;
    reg.password = hostPassword;
  }
  // The old code is unregistered before the new one registers, both on the same connection.
  sendToHostRelay(ofType(protocol::MsgUnregister));
  sendToHostRelay(reg);
  showCodeInTitle(code);
  return code;
}

void resolveHostCodeCollision() {
  const std::string code = regenerateHostCode();
  base::logf("[COLLISION] Host code collision — regenerated host code: {}", code);
  broadcastToBrowsers(base::OrderedJson{{"type", "code_update"}, {"code", code}});
}

void regenerateIfOwnCode(const std::string& code, std::string_view who) {
  {
    std::lock_guard lock(globalMu);
    // Only a code equal to the current host code, compared under the lock, triggers a new one.
    if (code != hostSession) return;
  }
  base::logf("{}: code {} collides with host session, regenerating host code", who, base::quote(code));
  resolveHostCodeCollision();
}

void startHostRegistration(const std::string& relayURL) {
  // The keep-alive passes every registration message to onHostSignal; the status loop runs with
  // default timings and never stops.
  base::startTask("relay-keepalive", [relayURL] { relayKeepAlive(relayURL, onHostSignal); });
  base::startTask("relay-status", [] { relayStatusLoop(); });
}

}  // namespace norvane::app
