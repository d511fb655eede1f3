// The host's registration at the relay: one connection registered under the
// host's code for the life of the process, watched by an application-level
// ping and reconnected without end; the periodic relay status for the pages;
// and the change of code when it collides with a code the user connects to.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/task.h"
#include "protocol/signal_message.h"
#include "signal/client.h"

namespace norvane::app {

struct relayTimings {
  std::chrono::milliseconds connectRetry{3000};       // after a failed dial
  std::chrono::milliseconds reconnectDelay{2000};     // after a lost connection
  std::chrono::milliseconds heartbeatInterval{10000}; // "relay_ping" period
  std::chrono::milliseconds pongTimeout{25000};       // silence that counts as dead
  std::chrono::milliseconds statusInterval{5000};     // "relay_status" to the pages
};

// Runs until `stop` fires (in the program: never). `onMsg` handles every
// message of the registration connection.
void relayKeepAlive(const std::string& relayURL, signal::OnMessage onMsg, const relayTimings& timings = {},
                    const base::OneShot* stop = nullptr);

// Sends every page the relay status every statusInterval until `stop` fires.
void relayStatusLoop(const relayTimings& timings = {}, const base::OneShot* stop = nullptr);

// Regenerates and stores the host's code, re-registers it when connected,
// and tells the pages.
// Sends one message on the host's relay connection, when there is one.
void sendToHostRelay(const protocol::SignalMessage& msg);

void resolveHostCodeCollision();
// Connecting to this machine's own code would reach this very host: the host
// takes a new code first ("<who>: code \"...\" collides with host session,
// regenerating host code").
void regenerateIfOwnCode(const std::string& code, std::string_view who);
// A new host code: stored, re-registered with the relay (when connected) and
// shown in the window title. Returns the new code.
std::string regenerateHostCode();

// Starts both tasks of the window mode's start-up.
void startHostRegistration(const std::string& relayURL);

}  // namespace norvane::app
