// The host's relay registration state and the viewer-side facts the relay
// status report reads. All guarded by globalMu.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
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

// Viewers the relay announced ("agent_joined"), by the relay's agent_id:
// their machine names and their own session codes, kept until the viewer
// leaves or is removed, whether its offer came before or after.
extern std::map<std::string, std::string> pendingAgentNames;
extern std::map<std::string, std::string> pendingAgentSessions;
// Every viewer the relay admitted to this host and that has not left: only
// these get a peer connection. Unlike the pending names this survives an ICE
// failure, so that the viewer's relay-only retry is still answered.
extern std::set<std::string> admittedAgents;
// A viewer asked for a relay-only connection: the next offer (from any
// viewer) gets one and clears the flag.
extern bool hostNextOfferRelayOnly;
// Thins out the logging of injected input; restarted with every offer.
extern int inputLogCount;
// A resume token received during an elevated restart, waiting to be used
// (a queue of capacity one).
extern std::optional<std::string> resumeTokenCh;

// Not guarded: 1 asks the streaming loop to fall back to JPEG; 0 on every offer.
extern std::atomic<int> hostForceJpeg;

// The active viewer session's relay connection and its host's facts.
extern std::shared_ptr<signal::Client> agentSigClient;
extern std::string remoteHostVersion;
extern bool remoteHostElevated;

// Whether this process runs as root.
bool runningElevated();

}  // namespace norvane::app
