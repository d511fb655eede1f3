// The relay's settings, with the product's values as defaults. Tests shorten
// the durations through the same flags an operator would use.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "base/result.h"
#include "relay/limiter.h"
#include "relay/turn.h"

namespace norvane::relay {

struct RelayConfig {
  std::string listenHost = "127.0.0.1";
  uint16_t listenPort = 8787;
  std::string tlsCert;  // both or neither: then the listener speaks wss/https
  std::string tlsKey;
  std::string updatesDir;  // empty: /updates/ answers 404
  TurnConfig turn;
  LimiterSettings limiter;
  // WebSocket pings keep clients' read deadlines (30 s) alive.
  std::chrono::milliseconds pingInterval = std::chrono::seconds(15);
  // A connection from which nothing (not even a pong) arrived for this long is closed.
  std::chrono::milliseconds idleTimeout = std::chrono::seconds(60);
  std::chrono::milliseconds handshakeTimeout = std::chrono::seconds(30);
  size_t maxMessageBytes = 1 << 20;
  // Per-connection send queue; a connection that falls this far behind is closed.
  size_t sendQueueMessages = 256;
  size_t sendQueueBytes = 16 << 20;
};

// Where the secrets may come from, besides the configuration file.
inline constexpr const char* kEnvTurnSecret = "NORVANE_RELAY_TURN_SECRET";
inline constexpr const char* kEnvTurnPassword = "NORVANE_RELAY_TURN_PASSWORD";

using EnvLookup = std::function<std::string(const char* name)>;

// Reads the JSON configuration file into `config`. Keys (all optional):
// "turn_urls" (list of texts), "turn_user", "turn_password", "turn_secret",
// "turn_ttl" (seconds), "updates_dir". `keepUrls`/`keepUser`/`keepTtl`/
// `keepUpdates` leave values that flags already set untouched.
struct FlagOverrides {
  bool turnUrls = false;
  bool turnUser = false;
  bool turnTtl = false;
  bool updatesDir = false;
};
base::Result<void> loadConfigFile(const std::string& path, const FlagOverrides& overrides, RelayConfig& config);

// Takes the secrets from the environment (over the file's values).
void applyEnvironment(const EnvLookup& env, RelayConfig& config);

// Checks that the settings make sense together.
base::Result<void> validateConfig(const RelayConfig& config);

}  // namespace norvane::relay
