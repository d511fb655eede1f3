/*
 * Turns outgoing Signal records into JSON text and incoming text into checked JSON objects.
 * encodeSignal writes every member in one fixed order through the base put helpers. The router
 * reads the fields of decoded messages through getBoundedString so that their size stays capped.
 */
#include "relay/message.h"

namespace norvane::relay {

std::string encodeSignal(const Signal& s) {
  base::OrderedJson out = base::OrderedJson::object();
  // type is written directly rather than through putString, so it is present even when empty.
  out["type"] = s.type;
  base::putString(out, "session", s.session);
  base::putString(out, "password", s.password);
  base::putString(out, "agent_id", s.agentId);
  base::putString(out, "sdp", s.sdp);
  base::putString(out, "candidate", s.candidate);
  base::putString(out, "target", s.target);
  base::putString(out, "error", s.error);
  base::putString(out, "request_id", s.requestId);
  base::putString(out, "version", s.version);
  base::putString(out, "host_name", s.hostName);
  base::putString(out, "agent_name", s.agentName);
  base::putString(out, "agent_session", s.agentSession);
  base::putValue(out, "turn_urls", base::OrderedJson(s.turnUrls));
  base::putString(out, "turn_username", s.turnUsername);
  base::putString(out, "turn_password", s.turnPassword);
  base::putString(out, "resume_token", s.resumeToken);
  base::putInt(out, "timeout", s.timeout);
  base::putBool(out, "elevated", s.elevated);
  base::putString(out, "host_os", s.hostOs);
  return base::dumpJson(out);
}

std::optional<base::Json> decodeMessage(std::string_view text) {
  auto parsed = base::parseJson(text);
  // Anything but an object with a string "type" yields nullopt, so callers can read "type" as a
  // string without further checks.
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  auto type = parsed->find("type");
  if (type == parsed->end() || !type->is_string()) return std::nullopt;
  return std::move(parsed).value();
}

std::string getBoundedString(const base::Json& message, std::string_view key, size_t limit) {
  std::string value = base::getString(message, key);
  // Longer texts are cut, not refused: with limit 64, a 100-byte value keeps its first 64 bytes.
  if (value.size() > limit) value.resize(limit);
  return value;
}

}  // namespace norvane::relay
