/*
 * Converts SignalMessage to and from JSON by walking one table of keys and member pointers, with
 * std::visit choosing the handling for each member's type. Encoding writes "type" first and then
 * each other field in table order using the base put helpers. Decoding parses the text, looks up
 * only the table's keys, so other keys are ignored, and fills each member through readField. The
 * first member with the wrong JSON type or range fails the whole decode.
 */
#include "protocol/signal_message.h"

#include <limits>
#include <variant>

#include "base/json.h"

namespace norvane::protocol {
namespace {

using TextMember = std::string SignalMessage::*;
using ListMember = std::vector<std::string> SignalMessage::*;
using IntMember = int64_t SignalMessage::*;
using BoolMember = bool SignalMessage::*;

// Each member pointer's type selects which visitor branch reads or writes it.
struct Field {
  const char* key;
  std::variant<TextMember, ListMember, IntMember, BoolMember> member;
};

// The wire order of the record; encoding and decoding both walk this table,
// so a field added here is handled by both.
const Field kFields[] = {
    {"type", &SignalMessage::type},
    {"session", &SignalMessage::session},
    {"password", &SignalMessage::password},
    {"agent_id", &SignalMessage::agentId},
    {"sdp", &SignalMessage::sdp},
    {"candidate", &SignalMessage::candidate},
    {"target", &SignalMessage::target},
    {"error", &SignalMessage::error},
    {"request_id", &SignalMessage::requestId},
    {"version", &SignalMessage::version},
    {"host_name", &SignalMessage::hostName},
    {"agent_name", &SignalMessage::agentName},
    {"agent_session", &SignalMessage::agentSession},
    {"turn_urls", &SignalMessage::turnUrls},
    {"turn_username", &SignalMessage::turnUsername},
    {"turn_password", &SignalMessage::turnPassword},
    {"resume_token", &SignalMessage::resumeToken},
    {"timeout", &SignalMessage::timeout},
    {"elevated", &SignalMessage::elevated},
    {"host_os", &SignalMessage::hostOs},
};

// Merges several lambdas into one overload set, so std::visit picks the branch matching the member
// pointer.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// A whole number that fits a signed 64-bit field. Fractions and exponents
// ("3.0", "1e3") do not count as whole numbers on the wire.
bool readInt64(const base::Json& value, int64_t& out) {
  // Unsigned values also count as integers here, so they are left to the next branch.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    out = value.get<int64_t>();
    return true;
  }
  if (value.is_number_unsigned()) {
    auto u = value.get<uint64_t>();
    // For example, 9223372036854775807 is accepted and 9223372036854775808 is rejected.
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    out = static_cast<int64_t>(u);
    return true;
  }
  return false;
}

// Copies one member into the message; false when its JSON type does not fit.
bool readField(const base::Json& value, const Field& field, SignalMessage& msg) {
  if (value.is_null()) return true;  // null leaves the field empty
  return std::visit(
      Overloaded{
          [&](TextMember m) {
            if (!value.is_string()) return false;
            msg.*m = value.get<std::string>();
            return true;
          },
          [&](ListMember m) {
            if (!value.is_array()) return false;
            std::vector<std::string> items;
            items.reserve(value.size());
            // For example, ["a", null] becomes {"a", ""}, while ["a", 1] fails the whole message.
            for (const auto& item : value) {
              if (item.is_null()) {
                items.emplace_back();
              } else if (item.is_string()) {
                items.push_back(item.get<std::string>());
              } else {
                return false;
              }
            }
            // The member is assigned only after every item has passed, so a failure leaves it
            // unchanged.
            msg.*m = std::move(items);
            return true;
          },
          [&](IntMember m) { return readInt64(value, msg.*m); },
          [&](BoolMember m) {
            if (!value.is_boolean()) return false;
            msg.*m = value.get<bool>();
            return true;
          },
      },
      field.member);
}

}  // namespace

base::Result<std::string> EncodeSignalMessage(const SignalMessage& msg) {
  // Exceptions from building or dumping the JSON come back as an error result instead of escaping.
  try {
    base::OrderedJson out = base::OrderedJson::object();
    // Written first and always, even when empty; the loop skips it so it does not appear twice.
    out["type"] = msg.type;
    for (const Field& field : kFields) {
      if (std::string_view(field.key) == "type") continue;
      std::visit(Overloaded{
                     [&](TextMember m) { base::putString(out, field.key, msg.*m); },
                     [&](ListMember m) {
                       // An empty list is left out.
                       if (!(msg.*m).empty()) out[field.key] = msg.*m;
                     },
                     [&](IntMember m) { base::putInt(out, field.key, msg.*m); },
                     [&](BoolMember m) { base::putBool(out, field.key, msg.*m); },
                 },
                 field.member);
    }
    return base::dumpJson(out);
  } catch (const std::exception& e) {
    return base::errorf("encode signal message: {}", e.what());
  }
}

base::Result<SignalMessage> DecodeSignalMessage(std::string_view text) {
  auto parsed = base::parseJson(text);
  if (!parsed) return base::wrapError("decode signal message", parsed.error());
  const base::Json& json = *parsed;
  SignalMessage msg;
  // The message stays default-constructed, which is equal to SignalMessage{}.
  if (json.is_null()) return msg;  // "null" decodes to an all-empty message
  if (!json.is_object()) return base::makeError("decode signal message: not an object");
  for (const Field& field : kFields) {
    auto it = json.find(field.key);
    if (it == json.end()) continue;
    // Fields filled before the failing key are discarded with msg.
    if (!readField(*it, field, msg)) {
      return base::errorf("decode signal message: member \"{}\" has the wrong type or range", field.key);
    }
  }
  return msg;
}

}  // namespace norvane::protocol
