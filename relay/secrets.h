// Random identifiers and the comparison of secrets.
#pragma once

#include <string>
#include <string_view>

namespace norvane::relay {

// `bytes` random bytes from the system's secure source, as lower-case hex.
std::string randomHex(size_t bytes);

// Whether two secrets are equal, in time that depends on neither their
// content nor their lengths (both are hashed first, then compared in
// constant time), so that timing tells a guesser nothing.
bool secretsEqual(std::string_view a, std::string_view b);

}  // namespace norvane::relay
