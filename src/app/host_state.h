// The host's relay registration state and the viewer-side facts the relay
// status report reads. All guarded by globalMu.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "signal/client.h"

namespace norvane::app {

using relayClock = std::chrono::steady_clock;

// The host's current relay connection: replaced on every successful
// connection, never cleared (between connections it holds the closed one).
extern std::shared_ptr<signal::Client> hostSigClient;
// When the last "relay_pong" arrived; set to the connection time on connect.
extern relayClock::time_point lastRelayPong;
// The relay refused a resumption: the next connection registers afresh.
extern bool elevateResumeFailed;
// TURN settings from the last "registered", for every new host peer connection.
extern std::vector<std::string> hostTURNURLs;
extern std::string hostTURNUser;
extern std::string hostTURNPass;

// The active viewer session's relay connection and its host's facts.
extern std::shared_ptr<signal::Client> agentSigClient;
extern std::string remoteHostVersion;
extern bool remoteHostElevated;

// Whether this process runs as root.
bool runningElevated();

}  // namespace norvane::app
