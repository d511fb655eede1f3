// The TURN settings handed to hosts and viewers: fixed URLs with either a
// static user and password, or short-lived credentials derived from a secret
// shared with the TURN server (user "expiry:code", password =
// base64(HMAC-SHA1(secret, user))), as TURN servers check them with a
// shared authentication secret.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace norvane::relay {

struct TurnConfig {
  std::vector<std::string> urls{};
  std::string user{};      // static user (with `password`)
  std::string password{};  // static password: a secret
  std::string secret{};    // shared secret for time-limited credentials: a secret
  std::chrono::seconds ttl = std::chrono::hours(12);
};

struct TurnSettings {
  std::vector<std::string> urls;
  std::string username;
  std::string password;
};

// base64(HMAC-SHA1(secret, user)).
std::string restPassword(const std::string& secret, const std::string& user);

// The settings for a session with `code`, at Unix time `unixNow` (seconds).
TurnSettings turnSettingsFor(const TurnConfig& config, const std::string& code, int64_t unixNow);

}  // namespace norvane::relay
