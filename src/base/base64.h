// Standard base64 with padding, as bulk data inside JSON and the stored
// password use it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norvane::base {

std::string base64Encode(std::string_view bytes);
// Strict decoding: padding required, no foreign characters. None when invalid.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace norvane::base
