// The relay's command line: one or two dashes, the name, and the value after
// "=" or as the next argument. Secrets are never taken from the command line
// (other users can read it): they come from the configuration file or the
// environment.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "relay/config.h"

namespace norvane::relay {

struct FlagOutcome {
  enum Kind { ok, help, error } kind = ok;
  RelayConfig config;
  std::string configPath;
  FlagOverrides overrides;
  std::string message;  // for Kind::error
};

// `args` excludes the program name.
FlagOutcome parseRelayFlags(const std::vector<std::string>& args);

std::string relayUsage(const std::string& program);

// "250ms", "15s", "1m30s", "2h": a sequence of numbers with units.
std::optional<std::chrono::milliseconds> parseDuration(std::string_view text);

// "127.0.0.1:8787", "[::1]:0", "localhost:9000".
bool parseListenAddress(std::string_view text, std::string& host, uint16_t& port);

}  // namespace norvane::relay
