/*
 * Makes random hex identifiers from the system's secure source and compares secrets by their
 * SHA-256 digests, so the constant-time comparison always runs over two buffers of the same fixed
 * size.
 */
#include "relay/secrets.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <array>
#include <cstdint>
#include <vector>

#include "base/random.h"

namespace norvane::relay {
namespace {

std::array<unsigned char, SHA256_DIGEST_LENGTH> digest(std::string_view text) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> out{};
  // SHA-256 of the raw bytes; any input gives 32 bytes.
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out.data());
  return out;
}

}  // namespace

std::string randomHex(size_t bytes) {
  std::vector<uint8_t> raw(bytes);
  base::systemRandom(raw);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  // Each byte becomes two characters, high nibble first: 0xa7 gives "a7", so randomHex(16) is 32
  // characters long.
  for (uint8_t b : raw) {
    out += digits[b >> 4];
    out += digits[b & 0x0f];
  }
  return out;
}

bool secretsEqual(std::string_view a, std::string_view b) {
  auto da = digest(a);
  auto db = digest(b);
  return CRYPTO_memcmp(da.data(), db.data(), da.size()) == 0;
}

}  // namespace norvane::relay
