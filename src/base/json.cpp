/*
 * Implements the JSON helpers on nlohmann::json: parsing and dumping that never throw, lenient
 * typed readers that fall back to empty values, and writers that leave empty members out of
 * ordered records.
 */
#include "base/json.h"

namespace norvane::base {
namespace {

// Returns null for a non-object or a missing key, which the getters turn into their empty result.
const Json* member(const Json& map, std::string_view key) {
  if (!map.is_object()) return nullptr;
  auto it = map.find(key);
  return it == map.end() ? nullptr : &*it;
}

template <typename J>
Result<J> parseAny(std::string_view text) {
  // With exceptions disabled, a parse error yields a discarded value instead of throwing.
  J value = J::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return makeError("invalid JSON");
  return value;
}

}  // namespace

std::string dumpJson(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

std::string dumpJson(const OrderedJson& value, int indent) {
  return value.dump(indent, ' ', false, OrderedJson::error_handler_t::replace);
}

Result<Json> parseJson(std::string_view text) { return parseAny<Json>(text); }
Result<OrderedJson> parseOrderedJson(std::string_view text) { return parseAny<OrderedJson>(text); }

std::string getString(const Json& map, std::string_view key) {
  const Json* v = member(map, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

double getNumber(const Json& map, std::string_view key) {
  const Json* v = member(map, key);
  return v && v->is_number() ? v->get<double>() : 0.0;
}

bool getBool(const Json& map, std::string_view key) {
  const Json* v = member(map, key);
  // Only a real JSON true counts; strings such as "true" and numbers read as false.
  return v && v->is_boolean() && v->get<bool>();
}

void putString(OrderedJson& object, const char* key, const std::string& value) {
  if (!value.empty()) object[key] = value;
}

void putBool(OrderedJson& object, const char* key, bool value) {
  if (value) object[key] = true;
}

void putInt(OrderedJson& object, const char* key, int64_t value) {
  if (value != 0) object[key] = value;
}

// Example: null, {} and [] are left out, while 0, false and "" are stored as given.
void putValue(OrderedJson& object, const char* key, OrderedJson value) {
  if (value.is_null()) return;
  if ((value.is_object() || value.is_array()) && value.empty()) return;
  object[key] = std::move(value);
}

}  // namespace norvane::base
