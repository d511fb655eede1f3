/*
 * Tests session-code and password generation, the reversible password scrambling, and how both are
 * kept in the config file. fixedValues feeds known 64-bit draws to the generators so exact outputs
 * can be checked, while calls without a source use the real one. The stored-credential tests run
 * on the ConfigFileTest fixture and set the shared host password globals under globalMu before
 * saving them.
 */
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>

#include "app/config.h"
#include "app/credentials.h"
#include "base/base64.h"
#include "app/globals.h"
#include "app/locks.h"
#include "config_fixture.h"

namespace norvane::app {
namespace {

// A random source that hands out the given 64-bit values, most significant byte first.
base::RandomSource fixedValues(std::vector<uint64_t> values) {
  // The position sits behind a shared_ptr so every copy of the returned lambda advances one
  // counter; draws cycle through the values.
  auto next = std::make_shared<size_t>(0);
  return [values, next](std::span<uint8_t> out) {
    // Each draw must ask for exactly eight bytes, one 64-bit value.
    ASSERT_EQ(out.size(), 8u);
    uint64_t v = values.at((*next)++ % values.size());
    // Fills from the last byte backwards, so out[0] ends up with the most significant byte.
    for (int i = 7; i >= 0; --i) {
      out[static_cast<size_t>(i)] = static_cast<uint8_t>(v);
      v >>= 8;
    }
  };
}

TEST(SessionCode, FifteenDigitsInFiveGroups) {
  struct Case {
    uint64_t random;
    const char* code;
  } cases[] = {
      {0, "000-000-000-000-000"},
      {1'000'000'000'000'005ULL, "000-000-000-000-005"},
      {123'456'789'012'345ULL, "123-456-789-012-345"},
      {UINT64_MAX, "744-073-709-551-615"},  // the last 15 digits of 18446744073709551615
  };
  // The code is the draw's last 15 decimal digits in groups of three: 1000000000000005 keeps
  // 000000000000005.
  for (const auto& c : cases) EXPECT_EQ(generateSessionCode(fixedValues({c.random})), c.code) << c.random;
  std::string real = generateSessionCode();
  // 15 digits plus 4 dashes, with the dashes at positions 3, 7, 11 and 15, where i % 4 == 3.
  ASSERT_EQ(real.size(), 19u);
  for (size_t i = 0; i < real.size(); ++i) {
    if (i % 4 == 3) {
      EXPECT_EQ(real[i], '-');
    } else {
      EXPECT_TRUE(real[i] >= '0' && real[i] <= '9');
    }
  }
}

TEST(Password, EightCharactersFromTheAlphabetWithoutBias) {
  // 2^64 - 1 lies in the last, incomplete block of 57 values and must be redrawn.
  EXPECT_EQ(genPassword(fixedValues({UINT64_MAX, 0})), std::string(8, 'a'));
  // 56 is the last index of the 57-character alphabet, and each of the eight characters takes its
  // own draw.
  EXPECT_EQ(genPassword(fixedValues({56})), std::string(8, '9'));
  // 59 mod 57 = 2, the third letter.
  EXPECT_EQ(genPassword(fixedValues({57 + 2})), std::string(8, 'c'));
  std::map<char, int> seen;
  // 16000 characters, about 280 per letter, so every allowed letter should show up.
  for (int i = 0; i < 2000; ++i) {
    for (char ch : genPassword()) seen[ch]++;
  }
  EXPECT_EQ(seen.size(), 57u);
  for (char banned : std::string("lIO01")) EXPECT_EQ(seen.count(banned), 0u);
}

TEST(Scrambling, KeyAppliesCyclicallyAndReverses) {
  const std::string pass = "abcdefghijklmnopqrst";  // 20 characters: bytes 16-19 reuse key bytes 0-3
  std::string enc = obfuscatePassword(pass);
  EXPECT_NE(enc, pass);
  EXPECT_EQ(deobfuscatePassword(enc), pass);
  std::string first4 = deobfuscatePassword(obfuscatePassword("abcd"));
  EXPECT_EQ(first4, "abcd");
  // The same plain bytes at positions i and i + 16 scramble alike.
  std::string sixteenA(32, 'A');
  std::string raw = deobfuscatePassword(obfuscatePassword(sixteenA));
  EXPECT_EQ(raw, sixteenA);
  // Decoding the base64 exposes the raw scrambled bytes; with a 16-byte key period both halves
  // match.
  std::string scrambled = *base::base64Decode(obfuscatePassword(sixteenA));
  EXPECT_EQ(scrambled.substr(0, 16), scrambled.substr(16, 16));
  // Input that is not valid base64 gives an empty string, the same as empty input.
  EXPECT_EQ(deobfuscatePassword("not base64!"), "");
  EXPECT_EQ(deobfuscatePassword(""), "");
}

using StoredCredentials = ConfigFileTest;

TEST_F(StoredCredentials, CodeIsGeneratedOnceThenKept) {
  EXPECT_EQ(loadCodeFromConfig(), "");
  std::string code = loadOrGenerateCode();
  EXPECT_EQ(code.size(), 19u);
  // The second call returns the stored code instead of drawing a new one.
  EXPECT_EQ(loadOrGenerateCode(), code);
  std::string fresh = regenerateCode();
  EXPECT_EQ(loadCodeFromConfig(), fresh);
}

TEST_F(StoredCredentials, PasswordRecordRoundTrip) {
  EXPECT_FALSE(loadPassConfig().has_value());
  {
    std::lock_guard lock(globalMu);
    hostPassword = "Secret99";
    hostPassLocked = true;
  }
  savePassConfig();
  auto p = loadPassConfig();
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->Password, "Secret99");
  EXPECT_TRUE(p->Locked);
  // The config keeps only the scrambled form in passEnc, and this comparison relies on scrambling
  // being deterministic.
  EXPECT_EQ(loadConfig().passEnc, obfuscatePassword("Secret99"));
}

}  // namespace
}  // namespace norvane::app
