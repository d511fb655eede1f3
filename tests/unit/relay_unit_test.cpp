// The relay's pure parts: guessing protection, TURN credentials, message
// encoding, file names and flags.
#include <gtest/gtest.h>

#include "relay/config.h"
#include "relay/flags.h"
#include "relay/limiter.h"
#include "relay/message.h"
#include "relay/router.h"
#include "relay/secrets.h"
#include "relay/turn.h"
#include "relay/update_files.h"

namespace norvane::relay {
namespace {

using namespace std::chrono_literals;

// Every limiter call is given an explicit time point, so each lockout length checked here is exact
// rather than measured. TURN credentials, signal JSON, secret helpers, update-file lookup and flag
// parsing are tested by feeding literal inputs and comparing the returned value or status. Flag
// parsing gets an argument list, and applyEnvironment gets a lookup function in place of the
// process's own environment.
TEST(RelayLimiter, LocksAfterFreeFailuresAndDoubles) {
  JoinLimiter limiter(LimiterSettings{.freeFailures = 5, .baseLockout = 10s, .maxLockout = 1h});
  // A fixed point in time, far from the clock's epoch, from which every later instant is built.
  auto t0 = JoinLimiter::Clock::time_point{} + 1000h;
  // With freeFailures = 5, failures one to four cost nothing: each returns a zero lockout and
  // leaves the key unlocked.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(limiter.recordFailure("c", t0), 0ms) << i;
  EXPECT_EQ(limiter.lockedFor("c", t0), 0ms);
  // The fifth failure starts the first lock, at baseLockout.
  EXPECT_EQ(limiter.recordFailure("c", t0), 10s);
  // lockedFor reports the time left: a 10s lock minus 4s elapsed is 6s.
  EXPECT_EQ(limiter.lockedFor("c", t0 + 4s), 6s);
  // Keys are counted separately.
  EXPECT_EQ(limiter.lockedFor("other", t0), 0ms);
  // The lock ends exactly at its expiry instant.
  EXPECT_EQ(limiter.lockedFor("c", t0 + 10s), 0ms);
  // Each further failure doubles the lock: failing as the 10s lock ends gives 20s, and failing at
  // t0 + 30s, as that lock ends, gives 40s.
  EXPECT_EQ(limiter.recordFailure("c", t0 + 10s), 20s);
  EXPECT_EQ(limiter.recordFailure("c", t0 + 30s), 40s);
  // Success clears the key's history: the lock lifts and the next failure is free again.
  limiter.recordSuccess("c");
  EXPECT_EQ(limiter.lockedFor("c", t0 + 31s), 0ms);
  EXPECT_EQ(limiter.recordFailure("c", t0 + 31s), 0ms);
}

TEST(RelayLimiter, LockIsCappedOnLongRuns) {
  // With freeFailures = 1 the first failure already locks, so 200 failures would double 10s about
  // 199 times, far beyond any millisecond count; the result must stop at maxLockout.
  JoinLimiter limiter(LimiterSettings{.freeFailures = 1, .baseLockout = 10s, .maxLockout = 1h});
  auto t = JoinLimiter::Clock::time_point{} + 1000h;
  std::chrono::milliseconds last{};
  // All failures land at the same instant, while the key is locked, and each still counts.
  for (int i = 0; i < 200; ++i) last = limiter.recordFailure("c", t);
  EXPECT_EQ(last, 1h);
}

TEST(RelayTurn, RestPasswordIsBase64HmacSha1) {
  // The HMAC-SHA1 test vector with key "Jefe".
  EXPECT_EQ(restPassword("Jefe", "what do ya want for nothing?"), "7/ogkrQdA2RRlHpI4FJavBTpdNk=");
  // A TTL of 100s on top of the time 1000 gives the expiry 1100, which leads the username,
  // followed by a colon and the id.
  TurnConfig config{.urls = {"turn:h:3478"}, .secret = "s", .ttl = 100s};
  TurnSettings s = turnSettingsFor(config, "123-456", 1000);
  EXPECT_EQ(s.username, "1100:123-456");
  // The password is the HMAC of that whole username under the shared secret.
  EXPECT_EQ(s.password, restPassword("s", "1100:123-456"));
  // With no URLs configured the settings stay empty even though a secret is set.
  EXPECT_TRUE(turnSettingsFor(TurnConfig{.secret = "s"}, "1", 0).username.empty());  // no URLs, nothing
}

TEST(RelayMessage, KeysInFixedOrderEmptyLeftOut) {
  // Keys come out in this fixed order, with camelCase members written as snake_case keys.
  Signal s{.type = "joined", .agentId = "a1", .version = "v", .turnUrls = {"turn:x"}, .elevated = true, .hostOs = "linux"};
  EXPECT_EQ(encodeSignal(s),
            R"({"type":"joined","agent_id":"a1","version":"v","turn_urls":["turn:x"],"elevated":true,"host_os":"linux"})");
  // Empty strings and lists, false and zero are left out, so a bare type encodes to one key; a
  // non-zero timeout is written as a number.
  EXPECT_EQ(encodeSignal(Signal{.type = "relay_pong"}), R"({"type":"relay_pong"})");
  EXPECT_EQ(encodeSignal(Signal{.type = "host_reconnecting", .timeout = 30}), R"({"type":"host_reconnecting","timeout":30})");
}

TEST(RelayMessage, DecodeNeedsAnObjectWithTextType) {
  EXPECT_TRUE(decodeMessage(R"({"type":"join"})"));
  // Refused: empty or non-JSON text, non-objects, a missing type, and a type that is a number or
  // null.
  for (const char* bad : {"", "nope", "[]", "{}", R"({"type":1})", R"({"type":null})"}) {
    EXPECT_FALSE(decodeMessage(bad)) << bad;
  }
}

TEST(RelaySecrets, EqualityAndIdentifiers) {
  EXPECT_TRUE(secretsEqual("abc", "abc"));
  EXPECT_FALSE(secretsEqual("abc", "abd"));
  // Equality needs the same length as well as the same bytes, so a prefix never matches.
  EXPECT_FALSE(secretsEqual("abc", "abcd"));
  EXPECT_FALSE(secretsEqual("", "x"));
  // randomHex takes a byte count and writes two hex digits per byte: 16 bytes give 32 characters,
  // and two draws differ.
  EXPECT_EQ(randomHex(16).size(), 32u);
  EXPECT_NE(randomHex(16), randomHex(16));
  // sessionKey drops dashes and spaces; any other separator, like the slash below, makes the whole
  // key empty.
  EXPECT_EQ(sessionKey("123-456 789"), "123456789");
  EXPECT_EQ(sessionKey("12/34"), "");
}

TEST(RelayUpdates, OnlyPlainNamesAreServable) {
  for (const char* ok : {"manifest", "manifest-beta", "norvane-2026.09.01_x86-64"}) {
    EXPECT_TRUE(isServableName(ok)) << ok;
  }
  // The empty name, dot names, a leading dot, slashes, backslashes, a percent-escape, spaces and
  // newlines are all refused.
  for (const char* bad : {"", ".", "..", ".hidden", "a/b", "..%2f", "a\\b", "a b", "a\nb"}) {
    EXPECT_FALSE(isServableName(bad)) << bad;
  }
  // With no update directory configured every request gets 404.
  EXPECT_EQ(openUpdateFile("", "/updates/manifest").status, 404);
  // A path that climbs back with .. gets 404 even though it would name a file inside the
  // directory.
  EXPECT_EQ(openUpdateFile("/etc", "/updates/passwd/../passwd").status, 404);
}

TEST(RelayFlags, DurationsAndAddresses) {
  struct D {
    const char* text;
    std::optional<std::chrono::milliseconds> want;
  };
  // Numbers need a unit except a bare zero; units combine, so 1m30s is 90s; empty, unit-less,
  // unknown-unit or negative text yields nullopt.
  for (const D& d : {D{"15s", 15s}, D{"250ms", 250ms}, D{"1m30s", 90s}, D{"2h", 2h}, D{"0", 0ms}, D{"", std::nullopt},
                     D{"5", std::nullopt}, D{"5x", std::nullopt}, D{"s", std::nullopt}, D{"-1s", std::nullopt}}) {
    EXPECT_EQ(parseDuration(d.text), d.want) << d.text;
  }
  std::string host;
  // Starts at 1 so the check below proves port 0 was written, not left over.
  uint16_t port = 1;
  EXPECT_TRUE(parseListenAddress("127.0.0.1:0", host, port));
  EXPECT_EQ(host, "127.0.0.1");
  EXPECT_EQ(port, 0);
  // Brackets around an IPv6 host are stripped from the host output.
  EXPECT_TRUE(parseListenAddress("[::1]:8787", host, port));
  EXPECT_EQ(host, "::1");
  // A port is required and must be numeric and fit in 16 bits; an unbracketed IPv6 address with a
  // port is refused.
  for (const char* bad : {"127.0.0.1", ":80", "::1:80", "h:65536", "h:x"}) {
    EXPECT_FALSE(parseListenAddress(bad, host, port)) << bad;
  }
}

TEST(RelayFlags, SettingsAndValidation) {
  // Flags may start with one or two dashes and take their value after = or as the next argument.
  auto out = parseRelayFlags({"-listen=0.0.0.0:9000", "--turn-url", "turn:a,turn:b", "-lockout-base", "2s"});
  ASSERT_EQ(out.kind, FlagOutcome::ok) << out.message;
  EXPECT_EQ(out.config.listenHost, "0.0.0.0");
  EXPECT_EQ(out.config.listenPort, 9000);
  // A comma-separated turn URL flag becomes one entry per item.
  EXPECT_EQ(out.config.turn.urls, (std::vector<std::string>{"turn:a", "turn:b"}));
  EXPECT_EQ(out.config.limiter.baseLockout, 2s);
  EXPECT_TRUE(validateConfig(out.config).ok());

  // Static TURN user and password together with a REST secret fail validation.
  RelayConfig both;
  both.turn = TurnConfig{.urls = {"turn:a"}, .user = "u", .password = "p", .secret = "s"};
  EXPECT_FALSE(validateConfig(both).ok());
  RelayConfig env;
  // The lookup returns "from-env" for kEnvTurnSecret and an empty string for every other name.
  applyEnvironment([](const char* name) { return std::string(name) == kEnvTurnSecret ? "from-env" : ""; }, env);
  EXPECT_EQ(env.turn.secret, "from-env");
}

}  // namespace
}  // namespace norvane::relay
