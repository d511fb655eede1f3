// The life of one viewer session: its own relay connection and the join,
// the reaction to every relay message, the peer connection with its "video"
// and "control" channels, the offer, the pictures on their way to the page,
// the status events and every way a session ends.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace norvane::app {

// Durations the tests shorten; the product uses the defaults.
struct agentTimings {
  std::chrono::milliseconds approvalWait{60000};    // for the host user's answer after "join_pending"
  std::chrono::milliseconds gatheringLimit{3000};   // longest wait for candidates before the offer
  std::chrono::milliseconds reconnectPause{500};    // between the two halves of a full reconnect
  std::chrono::milliseconds statsInterval{5000};    // least spacing of the receive statistics line
};
// Read by every session; set once at start-up before any session starts.
extern agentTimings agentSessionTimings;

// The last session number taken; the first session is "s1".
extern std::atomic<uint64_t> sessionCounter;

// Takes the next identifier and runs the session; returns when it has ended.
void startAgent(const std::string& code, const std::string& password);
// Creates, registers and activates the session, joins through the relay and
// blocks until the session's relay connection ends.
void startAgentSession(const std::string& code, const std::string& password, const std::string& id);
// Ends one session from outside; harmless for an identifier that is gone.
void stopAgentSession(const std::string& id);
// Makes the session active; false (and nothing changes) when it does not exist.
bool switchToSession(const std::string& id);
// Program exit: every session leaves its host and closes its connections.
void closeAllAgentSessions();

}  // namespace norvane::app
