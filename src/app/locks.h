// The program-wide locks. Each global names the lock that guards it; these
// are the ones shared by several parts of the program. Order rules:
// globalMu is held only for short copies (never around a send, a close, a
// page write or a WebRTC call); configMu and activeSessionMu are never held
// together with globalMu; browserWriteMu is innermost.
#pragma once

#include <mutex>

namespace norvane::app {

// The host's code, password and lock flag, its relay client and last pong,
// the host's viewer table and pending viewers, the host's TURN settings, the
// relay-only flag for the next offer, the clipboard switch and echo state,
// the viewport and stream description, a second instance's pending link,
// the update information and the active viewer session's mirrors.
extern std::mutex globalMu;

// Every read-modify-write of the configuration file.
extern std::mutex configMu;

// Only the identifier of the active viewer session.
extern std::mutex activeSessionMu;

// Every write to every page connection (replies, broadcasts, pings).
extern std::mutex browserWriteMu;

}  // namespace norvane::app
