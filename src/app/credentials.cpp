/*
 * Generates session codes and passwords from a supplied random source and stores them through the
 * configuration record. The password is kept scrambled: exclusive-or with the build's key, then
 * base64. savePassConfig copies the host's password state under globalMu and writes it under
 * configMu, taking the two locks one after the other.
 */
#include "app/credentials.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <mutex>

#include "app/config.h"
#include "app/globals.h"
#include "app/locks.h"
#include "base/base64.h"
#include "base/text.h"

namespace norvane::app {
namespace {

// Limits the value to fifteen decimal digits.
constexpr uint64_t kCodeModulus = 1'000'000'000'000'000ULL;  // 10^15

const std::string& scrambleKey() {
  // The key is decoded only once, on first use; the static's initialization is thread-safe.
  static const std::string key = [] {
    std::string k;
    // The build checks that the setting is 32 hexadecimal digits.
    base::hexDecode(NORVANE_PASS_KEY_HEX, k);
    return k;
  }();
  return key;
}

std::string xorWithKey(std::string bytes) {
  const std::string& key = scrambleKey();
  // Exclusive-or is its own inverse, so the same function scrambles and unscrambles. Byte i uses
  // key byte i mod the key length.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(bytes[i] ^ key[i % key.size()]);
  return bytes;
}

}  // namespace

std::string generateSessionCode(const base::RandomSource& random) {
  std::array<uint8_t, 8> bytes{};
  random(bytes);
  uint64_t v = 0;
  // The eight bytes form one 64-bit value, first byte highest.
  for (uint8_t b : bytes) v = (v << 8) | b;
  // The remainder is zero-padded to 15 digits: a remainder of 42 gives "000000000000042", which
  // becomes "000-000-000-000-042".
  std::string digits = fmt::format("{:015d}", v % kCodeModulus);
  return fmt::format("{}-{}-{}-{}-{}", digits.substr(0, 3), digits.substr(3, 3), digits.substr(6, 3),
                     digits.substr(9, 3), digits.substr(12, 3));
}

std::string genPassword(const base::RandomSource& random) {
  // sizeof counts the terminating NUL, so one is subtracted to get the letter count.
  constexpr uint64_t n = sizeof kPasswordAlphabet - 1;
  std::string pass;
  for (int i = 0; i < kPasswordLength; ++i) pass += kPasswordAlphabet[base::uniformBelow(n, random)];
  return pass;
}

std::string obfuscatePassword(const std::string& pass) { return base::base64Encode(xorWithKey(pass)); }

std::string deobfuscatePassword(const std::string& enc) {
  auto raw = base::base64Decode(enc);
  // Text that fails base64 decoding gives "" instead of unscrambled bytes.
  return raw ? xorWithKey(*raw) : std::string();
}

std::string loadOrGenerateCode() {
  // Loading and generating under one hold keeps two callers from storing different new codes.
  std::lock_guard lock(configMu);
  appConfig cfg = loadConfigLocked();
  if (cfg.code.empty()) {
    cfg.code = generateSessionCode();
    saveConfigLocked(cfg);
  }
  return cfg.code;
}

std::string loadCodeFromConfig() { return loadConfig().code; }

std::string regenerateCode() {
  std::string code = generateSessionCode();
  updateConfig([&](appConfig& c) { c.code = code; });
  return code;
}

std::optional<passConfig> loadPassConfig() {
  appConfig cfg = loadConfig();
  // An empty stored value means no password.
  if (cfg.passEnc.empty()) return std::nullopt;
  return passConfig{deobfuscatePassword(cfg.passEnc), cfg.passLocked};
}

void savePassConfig() {
  std::string pass;
  bool locked = false;
  {
    // The copy is taken under globalMu, which is released before updateConfig takes configMu.
    std::lock_guard lock(globalMu);
    pass = hostPassword;
    locked = hostPassLocked;
  }
  std::string enc = obfuscatePassword(pass);
  updateConfig([&](appConfig& c) {
    c.passEnc = enc;
    c.passLocked = locked;
  });
}

}  // namespace norvane::app
