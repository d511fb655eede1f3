// The parts of a relay address ("ws://host:port/ws" or "wss://...") that a
// WebSocket dial needs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace norvane::signal {

struct RelayUrl {
  bool secure = false;     // wss: TLS with certificate and host name checks
  std::string host;        // name or address, IPv6 without brackets
  uint16_t port = 0;       // explicit, or 80 / 443 by scheme
  std::string hostHeader;  // the authority as written ("host:port", "[::1]:8787")
  std::string target;      // path and query, "/" when the URL has none
};

// Accepts ws:// and wss:// URLs only. Credentials in the URL, control
// characters, spaces and malformed ports are refused rather than passed on
// into the handshake request.
base::Result<RelayUrl> ParseRelayUrl(std::string_view url);

}  // namespace norvane::signal
