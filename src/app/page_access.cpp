/*
 * Makes and checks the access that the local WebSocket needs. newAccessToken draws the per-start
 * token that is kept in uiToken, and each connection must pass both pageOriginAllowed and
 * pageTokenValid against that token.
 */
#include "app/page_access.h"

#include <array>
#include <cstdint>

#include "base/random.h"
#include "base/text.h"

namespace norvane::app {

std::string uiToken;

// Each random byte becomes two digits, high nibble first: byte 167 gives 167>>4 = 10 → 'a' and
// 167&15 = 7 → '7', so 16 bytes give 32 characters.
std::string newAccessToken() {
  std::array<uint8_t, 16> bytes{};
  base::systemRandom(bytes);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

bool pageOriginAllowed(const std::string& origin, const std::string& port) {
  if (origin.empty()) return true;
  return origin == "http://localhost:" + port || origin == "http://127.0.0.1:" + port;
}

bool pageTokenValid(const std::string& query, const std::string& token) {
  if (token.empty()) return false;
  std::string given;
  bool found = false;
  size_t start = 0;
  // Using <= also visits the empty part after a trailing '&'. For "a=1&token=ab" the parts are
  // "a=1" and "token=ab". An empty query yields one empty part, no token is found, and the result
  // is false.
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string_view part(query.data() + start, end - start);
    if (part.substr(0, 6) == "token=") {
      if (found) return false;  // a repeated member is ambiguous
      given = std::string(part.substr(6));
      found = true;
    }
    start = end + 1;
  }
  if (!found || given.size() != token.size()) return false;
  unsigned char diff = 0;
  // Every position is XORed into diff with no early exit, so the time taken does not depend on
  // where the first mismatch is.
  for (size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ token[i]);
  return diff == 0;
}

}  // namespace norvane::app
