// TURN settings handed out by the relay, from the configuration file, the
// environment and the flags.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <charconv>
#include <ctime>

#include "base/base64.h"
#include "base/files.h"
#include "e2e/relay_helpers.h"
#include "support/tempdir.h"

namespace norvane::testing {
namespace {

// Starts the relay as a child process with TURN settings given three ways, then checks what a host
// gets on register and a viewer gets on join. With a shared secret, the relay must issue
// time-limited credentials. The username is an expiry and the session code joined by a colon, and
// the password is the Base64 HMAC-SHA1 of that username. A static user and password must go out
// unchanged, and with neither set, no turn_ member may appear. Each test also checks that the
// secret or password never shows up on the relay's stderr.
constexpr const char* kSecret = "shared-turn-secret-7f3a";
constexpr const char* kCode = "600-000-000-000-001";

// Rebuilds the expected password from the whole username, colon included. HMAC sets len to the
// real digest length, so only those bytes of the EVP_MAX_MD_SIZE buffer are Base64-encoded.
std::string hmacSha1Base64(const std::string& key, const std::string& data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), mac, &len);
  return base::base64Encode(std::string(reinterpret_cast<const char*>(mac), len));
}

// Returns an empty list when turn_urls is missing or not an array, so a reply without TURN fails
// the comparison instead of throwing.
std::vector<std::string> urlsOf(const Json& msg) {
  std::vector<std::string> out;
  if (msg.contains("turn_urls") && msg["turn_urls"].is_array()) {
    for (const auto& u : msg["turn_urls"]) out.push_back(u.get<std::string>());
  }
  return out;
}

// Checks "expiry:code" credentials against the secret.
void expectRestCredentials(const Json& msg, int64_t ttl) {
  std::string user = base::getString(msg, "turn_username");
  // The expiry is everything before the first colon. kCode itself has no colon, so the rest must
  // equal it exactly.
  size_t colon = user.find(':');
  ASSERT_NE(colon, std::string::npos) << user;
  EXPECT_EQ(user.substr(colon + 1), kCode);
  int64_t expiry = 0;
  // If the prefix is not a number, expiry stays 0 and the range checks below fail.
  std::from_chars(user.data(), user.data() + colon, expiry);
  int64_t now = std::time(nullptr);
  // Allows a minute either way between the relay computing the expiry and this check. For example,
  // ttl 3600 with now at 1000 accepts 4540 to 4660.
  EXPECT_GE(expiry, now + ttl - 60);
  EXPECT_LE(expiry, now + ttl + 60);
  EXPECT_EQ(base::getString(msg, "turn_password"), hmacSha1Base64(kSecret, user));
}

TEST(RelayTurn, TimeLimitedCredentialsFromTheSharedSecret) {
  TempDir dir;
  std::string config = dir.file("relay.json");
  ASSERT_TRUE(base::writeFileAtomic(config,
                                    R"({"turn_urls":["turn:127.0.0.1:3478?transport=udp","turns:t.example:5349"],)"
                                    R"("turn_secret":"shared-turn-secret-7f3a","turn_ttl":3600})",
                                    0600)
                  .ok());
  // Each case starts its own relay. ttl is the expected lifetime in seconds, so the flag value 2h
  // must come out as 7200.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::vector<std::string> urls;
    int64_t ttl;
  };
  const Case cases[] = {
      {"config file", {"-config", config}, {}, {"turn:127.0.0.1:3478?transport=udp", "turns:t.example:5349"}, 3600},
      {"environment", {"-turn-url", "turn:a:3478,turn:b:3478", "-turn-ttl", "2h"},
       {{"NORVANE_RELAY_TURN_SECRET", kSecret}}, {"turn:a:3478", "turn:b:3478"}, 7200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second case has no config file, so the secret reaches the relay only through its
    // environment. The comma-separated URL flag must be split into two entries.
    RelayProcess relay(c.args, c.env);
    ASSERT_NE(relay.port(), 0) << relay.process().stderrText();
    auto host = relay.connect();
    host->send({{"type", "register"}, {"session", kCode}, {"password", "pw"}});
    auto registered = host->receive();
    ASSERT_EQ(typeOf(registered), "registered");
    EXPECT_EQ(urlsOf(*registered), c.urls);
    expectRestCredentials(*registered, c.ttl);

    auto viewer = relay.connect();
    viewer->send({{"type", "join"}, {"session", kCode}, {"password", "pw"}});
    auto joined = viewer->receive();
    ASSERT_EQ(typeOf(joined), "joined");
    EXPECT_EQ(urlsOf(*joined), c.urls);
    expectRestCredentials(*joined, c.ttl);
    // The secret never reaches the log.
    EXPECT_EQ(relay.process().stderrText().find(kSecret), std::string::npos);
  }
}

TEST(RelayTurn, StaticUserAndPassword) {
  RelayProcess relay({"-turn-url", "turn:127.0.0.1:3478", "-turn-user", "norvane"},
                     {{"NORVANE_RELAY_TURN_PASSWORD", "static-pass-91"}});
  auto host = relay.connect();
  host->send({{"type", "register"}, {"session", kCode}, {"password", "pw"}});
  auto registered = host->receive();
  ASSERT_EQ(typeOf(registered), "registered");
  EXPECT_EQ(urlsOf(*registered), std::vector<std::string>{"turn:127.0.0.1:3478"});
  EXPECT_EQ(base::getString(*registered, "turn_username"), "norvane");
  EXPECT_EQ(base::getString(*registered, "turn_password"), "static-pass-91");
  // The static password comes from the environment and must stay out of the log as well.
  EXPECT_EQ(relay.process().stderrText().find("static-pass-91"), std::string::npos);
}

TEST(RelayTurn, NoTurnConfiguredLeavesTheMembersOut) {
  RelayProcess relay;
  auto host = relay.connect();
  host->send({{"type", "register"}, {"session", kCode}, {"password", "pw"}});
  // Takes the raw reply text, so any member starting with turn_ is caught, not only the one urlsOf
  // reads.
  auto text = host->receiveText();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("turn_"), std::string::npos) << *text;
}

}  // namespace
}  // namespace norvane::testing
