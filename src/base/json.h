// JSON helpers shared by every part of the program.
//
// - Our own records are written as ordered_json: keys in declaration order,
//   empty members left out (the put* helpers).
// - Encoding never throws: invalid UTF-8 is replaced.
// - Generic-map messages (page commands, control-channel messages) are read
//   leniently: numbers are read as floating point, truncated toward zero and
//   clamped before casting; a missing or wrong-typed member counts as empty,
//   0 or false.
#pragma once

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/result.h"

namespace norvane::base {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Compact encoding (indent < 0) or indented by `indent` spaces per level.
std::string dumpJson(const Json& value, int indent = -1);
std::string dumpJson(const OrderedJson& value, int indent = -1);

// Parses text without throwing; the error names what was wrong.
Result<Json> parseJson(std::string_view text);
Result<OrderedJson> parseOrderedJson(std::string_view text);

// Truncates toward zero and clamps into T's range; NaN becomes 0.
template <typename T>
T clampToInt(double value) {
  static_assert(std::is_integral_v<T>);
  if (std::isnan(value)) return 0;
  value = std::trunc(value);
  constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
  // The largest double below 2^(bits) for T's max: max() itself may round up.
  constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
  if (value <= lo) return std::numeric_limits<T>::min();
  if (value >= hi) return std::numeric_limits<T>::max();
  return static_cast<T>(value);
}

// Lenient readers of a generic map.
std::string getString(const Json& map, std::string_view key);
double getNumber(const Json& map, std::string_view key);
bool getBool(const Json& map, std::string_view key);
template <typename T = int64_t>
T getInt(const Json& map, std::string_view key) {
  return clampToInt<T>(getNumber(map, key));
}

// Writers that leave empty members out.
void putString(OrderedJson& object, const char* key, const std::string& value);
void putBool(OrderedJson& object, const char* key, bool value);
void putInt(OrderedJson& object, const char* key, int64_t value);
// Leaves out null values and empty objects or arrays.
void putValue(OrderedJson& object, const char* key, OrderedJson value);

}  // namespace norvane::base
