// The relay's messages: every message is a JSON object with a "type". What we
// receive is read as a generic map with explicit type checks; what we write
// is one record whose keys always come in the same order, with empty members
// left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace norvane::relay {

struct Signal {
  std::string type{};
  std::string session{};
  std::string password{};
  std::string agentId{};
  std::string sdp{};
  std::string candidate{};
  std::string target{};
  std::string error{};
  std::string requestId{};
  std::string version{};
  std::string hostName{};
  std::string agentName{};
  std::string agentSession{};
  std::vector<std::string> turnUrls{};
  std::string turnUsername{};
  std::string turnPassword{};
  std::string resumeToken{};
  int64_t timeout = 0;
  bool elevated = false;
  std::string hostOs{};
};

std::string encodeSignal(const Signal& signal);

// A received message: the parsed object, or none when the text is not a JSON
// object with a text "type" (such messages are dropped without a reply).
std::optional<base::Json> decodeMessage(std::string_view text);

// A text member cut to at most `limit` bytes (names and versions are shown to
// users and logged; nothing legitimate is longer).
std::string getBoundedString(const base::Json& message, std::string_view key, size_t limit);

}  // namespace norvane::relay
