// Registration and joining through a real relay process.
#include <gtest/gtest.h>

#include "e2e/relay_helpers.h"
#include "support/waitfor.h"

namespace norvane::testing {
namespace {

// Five groups of three digits, 19 characters, the same length the relay gives a generated code.
constexpr const char* kCode = "111-222-333-444-555";

TEST(RelayJoin, PasswordJoinAnnouncesEachSideToTheOther) {
  RelayProcess relay;
  ASSERT_NE(relay.port(), 0);
  // The extra object is merged into the register message, so "elevated" reaches the relay as a
  // host field.
  auto host = registerHost(relay, kCode, "s3cret", {{"elevated", true}});
  auto viewer = relay.connect();
  viewer->send({{"type", "join"}, {"session", kCode}, {"password", "s3cret"}, {"host_name", "viewer-pc"},
                {"version", "2026.09.01-08.00"}, {"agent_session", "900-800-700-600-500"}});

  // The raw text is kept so the key order can be checked, which a parsed object would not show.
  auto rawJoined = viewer->receiveText();
  ASSERT_TRUE(rawJoined);
  auto joined = base::parseJson(*rawJoined);
  ASSERT_TRUE(joined.ok());
  EXPECT_EQ(base::getString(*joined, "type"), "joined");
  EXPECT_EQ(base::getString(*joined, "version"), "2026.08.28-17.51");
  EXPECT_EQ(base::getString(*joined, "host_name"), "host-pc");
  EXPECT_TRUE(base::getBool(*joined, "elevated"));
  EXPECT_EQ(base::getString(*joined, "host_os"), "linux");
  // Keys in the record's fixed order, empty members left out.
  EXPECT_LT(rawJoined->find("\"type\""), rawJoined->find("\"version\""));
  EXPECT_LT(rawJoined->find("\"version\""), rawJoined->find("\"host_name\""));
  EXPECT_LT(rawJoined->find("\"elevated\""), rawJoined->find("\"host_os\""));
  // Neither the unused sdp field nor the password is echoed back to the viewer.
  EXPECT_EQ(rawJoined->find("\"sdp\""), std::string::npos);
  EXPECT_EQ(rawJoined->find("\"password\""), std::string::npos);

  // The host learns the viewer's name, version and session from the join message.
  auto announced = host->receive();
  ASSERT_EQ(typeOf(announced), "agent_joined");
  EXPECT_FALSE(base::getString(*announced, "agent_id").empty());
  EXPECT_EQ(base::getString(*announced, "version"), "2026.09.01-08.00");
  EXPECT_EQ(base::getString(*announced, "agent_name"), "viewer-pc");
  EXPECT_EQ(base::getString(*announced, "agent_session"), "900-800-700-600-500");
}

TEST(RelayJoin, ApprovalDecidesAPasswordlessJoin) {
  struct Case {
    const char* answer;
    const char* viewerGets;
  };
  // Each case uses its own relay, so the two outcomes cannot affect each other.
  for (const Case& c : {Case{"join_approved", "joined"}, Case{"join_rejected", "error"}}) {
    SCOPED_TRACE(c.answer);
    RelayProcess relay;
    auto host = registerHost(relay, kCode, "s3cret");
    auto viewer = relay.connect();
    // With no password the relay holds the viewer in a pending state and asks the host instead.
    viewer->send({{"type", "join"}, {"session", kCode}, {"host_name", "viewer-pc"}});
    EXPECT_EQ(typeOf(viewer->receive()), "join_pending");
    auto request = host->receive();
    ASSERT_EQ(typeOf(request), "join_request");
    std::string requestId = base::getString(*request, "request_id");
    ASSERT_FALSE(requestId.empty());

    // An answer naming another request changes nothing.
    host->send({{"type", c.answer}, {"request_id", "not-" + requestId}});
    // The round trip makes sure the wrongly named answer was handled before the real one is sent.
    roundTrip(*host);
    host->send({{"type", c.answer}, {"request_id", requestId}});
    auto outcome = viewer->receive();
    EXPECT_EQ(typeOf(outcome), c.viewerGets);
    // Only an approval also announces the viewer to the host; a rejection leaves the host with
    // nothing more to read.
    if (std::string(c.viewerGets) == "joined") {
      auto announced = host->receive();
      EXPECT_EQ(typeOf(announced), "agent_joined");
      EXPECT_EQ(base::getString(*announced, "agent_name"), "viewer-pc");
    }
  }
}

TEST(RelayJoin, UnknownCodeIsNotFound) {
  RelayProcess relay;
  auto viewer = relay.connect();
  viewer->send({{"type", "join"}, {"session", "999-999-999-999-999"}, {"password", "x"}});
  auto reply = viewer->receive();
  ASSERT_EQ(typeOf(reply), "error");
  // The error text is matched by substring, so the wording around it can change.
  EXPECT_NE(base::getString(*reply, "error").find("не найден"), std::string::npos);
}

TEST(RelayJoin, CodeHeldByALiveConnectionIsBusyUntilItGoes) {
  RelayProcess relay;
  auto first = registerHost(relay, kCode, "one");
  auto second = relay.connect();
  second->send({{"type", "register"}, {"session", kCode}, {"password", "two"}});
  auto reply = second->receive();
  ASSERT_EQ(typeOf(reply), "error");
  EXPECT_NE(base::getString(*reply, "error").find("занят"), std::string::npos);

  // The same connection may register its code again (after a name change).
  first->send({{"type", "register"}, {"session", kCode}, {"password", "one"}, {"host_name", "renamed"}});
  EXPECT_EQ(typeOf(first->receive()), "registered");

  // The relay may take a moment to see the dropped connection, so the register is retried until
  // the code is free.
  first->abort();
  EXPECT_TRUE(waitFor([&] {
    second->send({{"type", "register"}, {"session", kCode}, {"password", "two"}});
    return typeOf(second->receive()) == "registered";
  }));
}

TEST(RelayJoin, RegisterWithoutCodeGetsOneFromTheRelay) {
  RelayProcess relay;
  auto host = relay.connect();
  host->send({{"type", "register"}, {"password", "pw"}});
  auto reply = host->receive();
  ASSERT_EQ(typeOf(reply), "registered");
  std::string code = base::getString(*reply, "session");
  // The generated code has the same 19-character form as kCode.
  EXPECT_EQ(code.size(), 19u) << code;
  auto viewer = relay.connect();
  viewer->send({{"type", "join"}, {"session", code}, {"password", "pw"}});
  EXPECT_EQ(typeOf(viewer->receive()), "joined");
}

TEST(RelayJoin, UpdatedPasswordReplacesTheOldOne) {
  RelayProcess relay;
  auto host = registerHost(relay, kCode, "old");
  host->send({{"type", "update_password"}, {"password", "new"}});
  // The round trip makes sure the new password was applied before the joins below test it.
  roundTrip(*host);
  auto viewer = relay.connect();
  viewer->send({{"type", "join"}, {"session", kCode}, {"password", "old"}});
  EXPECT_EQ(typeOf(viewer->receive()), "error");
  auto viewer2 = relay.connect();
  viewer2->send({{"type", "join"}, {"session", kCode}, {"password", "new"}});
  EXPECT_EQ(typeOf(viewer2->receive()), "joined");
}

// Five wrong passwords lock the code; the lock doubles with each further
// failure and a right password clears the count.
TEST(RelayJoin, WrongPasswordsLockTheCode) {
  using namespace std::chrono;
  // A 600 ms base lock keeps the lock and its doubling short enough to wait out.
  RelayProcess relay({"-lockout-base", "600ms"});
  auto host = registerHost(relay, kCode, "right");
  auto attempt = [&](const std::string& password) {
    auto viewer = relay.connect();
    viewer->send({{"type", "join"}, {"session", kCode}, {"password", password}});
    auto reply = viewer->receive();
    if (typeOf(reply) == "joined") return std::string("joined");
    return reply ? base::getString(*reply, "error") : std::string("<none>");
  };
  const std::string wrong = "Неверный пароль";

  for (int i = 0; i < 5; ++i) EXPECT_EQ(attempt("bad"), wrong) << i;
  auto lockedAt = steady_clock::now();
  // While locked, even the right password is refused with a retry message.
  std::string refusal = attempt("right");
  EXPECT_NE(refusal, "joined");
  EXPECT_NE(refusal.find("Повторите через"), std::string::npos) << refusal;
  // A join without a password still reaches the host for approval.
  {
    auto viewer = relay.connect();
    viewer->send({{"type", "join"}, {"session", kCode}});
    EXPECT_EQ(typeOf(viewer->receive()), "join_pending");
    EXPECT_EQ(typeOf(host->receive()), "join_request");
  }
  // Retries until the refusal text changes, and at least the 600 ms base has passed since the
  // lock.
  EXPECT_TRUE(waitFor([&] { return attempt("right") != refusal && steady_clock::now() - lockedAt >= 600ms; }));
  EXPECT_EQ(attempt("right"), "joined");  // the count is cleared

  // The cleared count means five more failures are needed before the code locks again.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(attempt("bad"), wrong) << i;
  // The retry runs until the lock from the five failures ends and a sixth bad attempt is counted
  // as a failure, which doubles the lock.
  EXPECT_TRUE(waitFor([&] { return attempt("bad") == wrong; }));  // the sixth failure, after the first lock
  auto doubledAt = steady_clock::now();
  EXPECT_TRUE(waitFor([&] { return attempt("right") == "joined"; }));
  EXPECT_GE(steady_clock::now() - doubledAt, 800ms);  // a 1200 ms lock, with room for slow machines
}

}  // namespace
}  // namespace norvane::testing
