// The host's session code and connection password.
#pragma once

#include <optional>
#include <string>

#include "base/random.h"

namespace norvane::app {

inline constexpr char kPasswordAlphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
inline constexpr int kPasswordLength = 8;

// Fifteen random digits in five groups of three: "012-345-678-901-234".
std::string generateSessionCode(const base::RandomSource& random = base::systemRandom);
// Eight characters from kPasswordAlphabet, each drawn uniformly.
std::string genPassword(const base::RandomSource& random = base::systemRandom);

// Exclusive-or with the build's 16-byte key (applied cyclically), then base64.
std::string obfuscatePassword(const std::string& pass);
// The reverse; text that is not valid base64 gives "".
std::string deobfuscatePassword(const std::string& enc);

// The stored code; when none is stored, a new one is generated and stored,
// all under one hold of configMu.
std::string loadOrGenerateCode();
std::string loadCodeFromConfig();
// A new code stored in place of the old one, under one hold of configMu.
std::string regenerateCode();

struct passConfig {
  std::string Password;
  bool Locked = false;
};

// None when no password is stored.
std::optional<passConfig> loadPassConfig();
// Stores hostPassword (scrambled) and hostPassLocked.
void savePassConfig();

}  // namespace norvane::app
