// Who may open the local WebSocket. The server listens on loopback, where
// every local process (of every user) can reach it, and the first message a
// page receives carries the host password. So a connection must come from
// the program's own page (or from no page at all, as a second instance's
// client does) AND present the per-start access token. The window hands the
// token to the page in a start-up script, never in the served HTML (anyone
// local can fetch "/"); a second instance of the same user reads it from the
// owner-only configuration file.
#pragma once

#include <string>

namespace norvane::app {

// The per-start token: 128 random bits as 32 hexadecimal digits. Written once
// at start-up before the local server serves; read-only afterwards.
extern std::string uiToken;
std::string newAccessToken();

// The origin rule: no Origin header, or http://localhost:<port> or
// http://127.0.0.1:<port>.
bool pageOriginAllowed(const std::string& origin, const std::string& port);

// The token given as the query member "token" equals `token` (compared in
// constant time; an empty expected token never matches).
bool pageTokenValid(const std::string& query, const std::string& token);

}  // namespace norvane::app
