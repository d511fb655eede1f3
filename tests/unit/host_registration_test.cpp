// The host's relay registration against a scripted relay: reconnection,
// the application-level heartbeat, session errors, code collisions and the
// relay status shown to the pages.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "app/config.h"
#include "app/credentials.h"
#include "app/globals.h"
#include "app/host_registration.h"
#include "app/host_signal.h"
#include "app/host_state.h"
#include "app/locks.h"
#include "app/pages.h"
#include "config_fixture.h"
#include "protocol/signal_message.h"
#include "support/log_capture.h"
#include "support/recording_page.h"
#include "support/scripted_ws_server.h"
#include "support/waitfor.h"
#include "version/version.h"

namespace norvane::app {
namespace {

using namespace std::chrono_literals;
using protocol::SignalMessage;

using testing::RecordingPage;

// Decodes every text the server has received and keeps those of the given type, in arrival order.
// Texts that fail to decode are skipped.
std::vector<SignalMessage> received(const testing::ScriptedWsServer& server, std::string_view type) {
  std::vector<SignalMessage> out;
  for (const auto& t : server.texts()) {
    auto m = protocol::DecodeSignalMessage(t);
    if (m && m->type == type) out.push_back(*m);
  }
  return out;
}

// Short timings so that retries, heartbeats and status reports happen within the tests' waits.
// With a 100 ms heartbeat and a 350 ms pong timeout, a silent relay is dropped after about three
// unanswered pings.
const relayTimings kFast{.connectRetry = 100ms,
                         .reconnectDelay = 100ms,
                         .heartbeatInterval = 100ms,
                         .pongTimeout = 350ms,
                         .statusInterval = 50ms};

// Fixture for the keep-alive tests. SetUp resets the globals the registration path reads and
// writes, so one test's leftovers cannot leak into the next. The page member is registered as a
// browser connection when the fixture is built, before SetUp, so it sees every broadcast from the
// start.
class HostRegistration : public ConfigFileTest {
 protected:
  void SetUp() override {
    ConfigFileTest::SetUp();
    saveMachineName("test-box");
    std::lock_guard lock(globalMu);
    hostSession = "111-222-333-444-555";
    hostPassword = "Pass2345";
    hostSigClient.reset();
    agentSigClient.reset();
    remoteHostVersion.clear();
    remoteHostElevated = false;
    elevateResumeFailed = false;
  }
  void TearDown() override {
    // The loop is stopped and waited for before the page is removed and the clients are cleared,
    // so it no longer runs while the globals are reset.
    stop.fire();
    if (loopDone) {
      EXPECT_TRUE(loopDone->waitFor(10s));
    }
    removeBrowserConn("test-page");
    {
      std::lock_guard lock(globalMu);
      hostSigClient.reset();
      agentSigClient.reset();
    }
    ConfigFileTest::TearDown();
  }

  void startLoop(const std::string& url) {
    // Runs relayKeepAlive with the real host signal handler in its own task. loopDone completes
    // when the loop returns after stop fires.
    loopDone = base::startTask("test-keepalive", [this, url] { relayKeepAlive(url, onHostSignal, kFast, &stop); });
  }

  std::shared_ptr<RecordingPage> page = [] {
    auto p = std::make_shared<RecordingPage>();
    addBrowserConn("test-page", p);
    return p;
  }();
  base::OneShot stop;
  std::shared_ptr<base::OneShot> loopDone;
};

TEST_F(HostRegistration, RefusedConnectionIsRetriedAndReportedEachTime) {
  testing::LogCapture log;
  uint16_t deadPort;
  { testing::ScriptedWsServer closed; deadPort = closed.port(); }  // nothing listens there any more
  startLoop("ws://127.0.0.1:" + std::to_string(deadPort) + "/ws");
  // Three failures prove the loop keeps retrying. Each failure must also push a relay_status with
  // connected false to the page.
  ASSERT_TRUE(testing::waitFor([&] { return log.count("failed:") >= 3; }));
  EXPECT_TRUE(log.contains("[RELAY] connect attempt #3 to ws://127.0.0.1:"));
  EXPECT_TRUE(log.contains(", retrying in 3s..."));
  ASSERT_TRUE(testing::waitFor([&] { return page->events("relay_status").size() >= 3; }));
  for (const auto& e : page->events("relay_status")) EXPECT_FALSE(base::getBool(e, "connected"));
}

// The first register must carry the session, password, build version, machine name, OS and
// elevation. Once connected, the page must see a connected status.
TEST_F(HostRegistration, RegistersWithEverythingTheRelayNeeds) {
  testing::ScriptedWsServer relay;
  startLoop(relay.url());
  ASSERT_TRUE(testing::waitFor([&] { return !received(relay, "register").empty(); }));
  SignalMessage reg = received(relay, "register").front();
  EXPECT_EQ(reg.session, "111-222-333-444-555");
  EXPECT_EQ(reg.password, "Pass2345");
  EXPECT_EQ(reg.version, version::Version());
  EXPECT_EQ(reg.hostName, "test-box");
  EXPECT_EQ(reg.hostOs, "linux");
  EXPECT_EQ(reg.elevated, runningElevated());
  ASSERT_TRUE(testing::waitFor([&] {
    auto s = page->events("relay_status");
    return !s.empty() && base::getBool(s.back(), "connected");
  }));
  // "registered" stores the TURN settings and gives the pages code and password.
  relay.sendText(R"({"type":"registered","session":"111-222-333-444-555","turn_urls":["turn:127.0.0.1:3478"],)"
                 R"("turn_username":"u","turn_password":"p"})");
  ASSERT_TRUE(testing::waitFor([&] { return !page->events("init").empty(); }));
  base::Json init = page->events("init").front();
  EXPECT_EQ(base::getString(init, "code"), "111-222-333-444-555");
  EXPECT_EQ(base::getString(init, "password"), "Pass2345");
  std::lock_guard lock(globalMu);
  // TURN settings are read under globalMu because the relay handler writes them there.
  EXPECT_EQ(hostTURNURLs, std::vector<std::string>{"turn:127.0.0.1:3478"});
  EXPECT_EQ(hostTURNUser, "u");
  EXPECT_EQ(hostTURNPass, "p");
}

TEST_F(HostRegistration, RelayWithoutPongIsDroppedByTheHeartbeatAndRegisteredAgain) {
  testing::LogCapture log;
  testing::ScriptedWsServer::Options opts;
  // Transport-level pings keep the socket open, but the relay never answers relay_ping. The
  // application heartbeat is therefore what must notice and reconnect.
  opts.pingEvery = 50ms;  // alive at the WebSocket level, silent at the application level
  testing::ScriptedWsServer relay(opts);
  startLoop(relay.url());
  ASSERT_TRUE(log.waitFor("[RELAY] heartbeat: no pong for", 10s));
  ASSERT_TRUE(log.waitFor("[RELAY] disconnected (attempt #1), reconnecting in 2s...", 10s));
  ASSERT_TRUE(log.waitFor("[RELAY] register sent for session", 10s));
  // Two "connected" lines mean the loop connected again after the drop. At least two pings were
  // queued before the timeout ended the connection.
  ASSERT_TRUE(testing::waitFor([&] { return log.count("[RELAY] connected, registering session") >= 2; }));
  EXPECT_GE(log.count("[SIG-SEND] queued: type=relay_ping"), 2u);
}

TEST_F(HostRegistration, PongsKeepTheConnection) {
  testing::LogCapture log;
  testing::ScriptedWsServer::Options opts;
  opts.pingEvery = 50ms;
  testing::ScriptedWsServer relay(opts);
  startLoop(relay.url());
  // Answer every "relay_ping" for a while: the heartbeat must leave the connection alone.
  size_t answered = 0;
  auto until = std::chrono::steady_clock::now() + 1500ms;
  while (std::chrono::steady_clock::now() < until) {
    size_t pings = received(relay, "relay_ping").size();
    for (; answered < pings; ++answered) relay.sendText(R"({"type":"relay_pong"})");
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GE(answered, 5u);
  EXPECT_FALSE(log.contains("heartbeat: no pong"));
  EXPECT_EQ(log.count("[RELAY] connect attempt"), 1u);
}

// Each case uses its own relay, log and stop signal. Heartbeat and status intervals are long so
// that only the error message can cause a disconnect. The first three texts must close the
// connection, register again and set elevateResumeFailed. The last one must only be logged, with
// no disconnect within 400 ms.
TEST_F(HostRegistration, SessionErrorsReconnectOtherErrorsAreOnlyLogged) {
  struct Case {
    const char* error;
    bool reconnects;
  } cases[] = {{"Код занят другим хостом", true}, {"Сессия не найдена", true}, {"Неверный токен", true},
               {"Что-то другое", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    testing::LogCapture log;
    testing::ScriptedWsServer::Options opts;
    opts.pingEvery = 50ms;
    testing::ScriptedWsServer relay(opts);
    base::OneShot caseStop;
    auto done = base::startTask("case-keepalive", [&] {
      relayKeepAlive(relay.url(), onHostSignal,
                     relayTimings{.connectRetry = 100ms, .reconnectDelay = 100ms, .heartbeatInterval = 10s,
                                  .pongTimeout = 60s, .statusInterval = 10s},
                     &caseStop);
    });
    ASSERT_TRUE(testing::waitFor([&] { return received(relay, "register").size() == 1; }));
    relay.sendText(base::dumpJson(base::OrderedJson{{"type", "error"}, {"error", c.error}}));
    ASSERT_TRUE(log.waitFor(std::string("Relay error: ") + c.error));
    if (c.reconnects) {
      EXPECT_TRUE(log.waitFor("Closing relay connection due to session error, will reconnect..."));
      EXPECT_TRUE(testing::waitFor([&] { return log.count("[RELAY] register sent for session") == 2; }));
      std::lock_guard lock(globalMu);
      EXPECT_TRUE(elevateResumeFailed);
      // Reset here so the next case starts with the flag clear.
      elevateResumeFailed = false;
    } else {
      EXPECT_FALSE(testing::waitFor([&] { return log.contains("[RELAY] disconnected"); }, 400ms));
    }
    caseStop.fire();
    // The loop must end before this case's relay and stop signal, which the lambda captures by
    // reference, go out of scope.
    ASSERT_TRUE(done->waitFor(10s));
  }
}

TEST_F(HostRegistration, CodeCollisionReRegistersTheNewCodeWithoutVersion) {
  testing::ScriptedWsServer::Options opts;
  opts.pingEvery = 50ms;
  testing::ScriptedWsServer relay(opts);
  startLoop(relay.url());
  ASSERT_TRUE(testing::waitFor([&] { return received(relay, "register").size() == 1; }));
  // Called while registered: the host must unregister and register again under a new code.
  resolveHostCodeCollision();
  ASSERT_TRUE(testing::waitFor([&] { return received(relay, "register").size() == 2; }));
  std::vector<std::string> types;
  for (const auto& t : relay.texts()) types.push_back(protocol::DecodeSignalMessage(t)->type);
  auto unreg = std::find(types.begin(), types.end(), "unregister");
  ASSERT_NE(unreg, types.end());
  // The first register after the first unregister must be the very next message, so nothing is
  // sent between the two.
  EXPECT_EQ(std::find(unreg, types.end(), "register") - unreg, 1);
  SignalMessage second = received(relay, "register").back();
  const std::string stored = loadCodeFromConfig();
  EXPECT_EQ(second.session, stored);
  EXPECT_NE(second.session, "111-222-333-444-555");
  // The re-registration after a collision carries no version and no elevation, but keeps the name
  // and password.
  EXPECT_EQ(second.version, "");
  EXPECT_FALSE(second.elevated);
  EXPECT_EQ(second.hostName, "test-box");
  EXPECT_EQ(second.password, "Pass2345");
  ASSERT_TRUE(testing::waitFor([&] { return !page->events("code_update").empty(); }));
  EXPECT_EQ(base::getString(page->events("code_update").front(), "code"), stored);
}

// With no relay connected, a collision only changes the stored code and hostSession. The first
// registration afterwards must use the new code.
TEST_F(HostRegistration, CollisionWhileDisconnectedChangesTheCodeForTheNextRegistration) {
  resolveHostCodeCollision();
  const std::string code = loadCodeFromConfig();
  {
    std::lock_guard lock(globalMu);
    EXPECT_EQ(hostSession, code);
  }
  testing::ScriptedWsServer relay;
  startLoop(relay.url());
  ASSERT_TRUE(testing::waitFor([&] { return !received(relay, "register").empty(); }));
  EXPECT_EQ(received(relay, "register").front().session, code);
}

TEST_F(HostRegistration, StatusReportFollowsConnectionPongAndActiveViewerSession) {
  base::OneShot statusStop;
  auto statusDone = base::startTask("test-status", [&] { relayStatusLoop(kFast, &statusStop); });
  // Waits for at least two new status events before returning the last one. The first new event
  // may have been computed before the state change just made, but the second cannot have been.
  auto latest = [&] {
    size_t seen = page->events("relay_status").size();
    EXPECT_TRUE(testing::waitFor([&] { return page->events("relay_status").size() > seen + 1; }));
    return page->events("relay_status").back();
  };
  base::Json s = latest();
  EXPECT_FALSE(base::getBool(s, "connected"));
  // With no client, status shows disconnected and this build's version, and has no host_version.
  EXPECT_EQ(base::getString(s, "agent_version"), version::Version());
  EXPECT_FALSE(s.contains("host_version"));

  testing::ScriptedWsServer relay;
  auto client = signal::Connect(relay.url(), nullptr);
  ASSERT_TRUE(client.ok()) << client.error();
  {
    std::lock_guard lock(globalMu);
    hostSigClient = *client;
    // A client with a fresh pong counts as connected, and the host version shown is this build's.
    lastRelayPong = relayClock::now();
  }
  s = latest();
  EXPECT_TRUE(base::getBool(s, "connected"));
  EXPECT_EQ(base::getString(s, "host_version"), version::Version());
  {
    std::lock_guard lock(globalMu);
    // A pong 30 s old counts as disconnected, even though hostSigClient is still set.
    lastRelayPong = relayClock::now() - 30s;  // no pong for too long
  }
  s = latest();
  EXPECT_FALSE(base::getBool(s, "connected"));
  EXPECT_FALSE(s.contains("host_version"));
  {
    std::lock_guard lock(globalMu);
    // With an active viewer client the status shows connected and the remote host's version and
    // elevation, even though the host's own pong is stale.
    agentSigClient = *client;  // an active viewer session: its host's facts are shown
    remoteHostVersion = "2030.01.01-00.00";
    remoteHostElevated = true;
  }
  s = latest();
  EXPECT_TRUE(base::getBool(s, "connected"));
  EXPECT_EQ(base::getString(s, "host_version"), "2030.01.01-00.00");
  EXPECT_TRUE(base::getBool(s, "host_elevated"));
  statusStop.fire();
  ASSERT_TRUE(statusDone->waitFor(10s));
}

}  // namespace
}  // namespace norvane::app

namespace norvane::app {
namespace {

// The join flow and the elevation steps, without any peer connection: what
// the relay handler itself records, sends back and shows to the page.
TEST_F(HostRegistration, JoinFlowAndElevationMessagesWithoutPeerConnections) {
  testing::ScriptedWsServer::Options opts;
  opts.pingEvery = 50ms;
  testing::ScriptedWsServer relay(opts);
  startLoop(relay.url());
  ASSERT_TRUE(testing::waitFor([&] { return received(relay, "register").size() == 1; }));
  // Sends one JSON message from the relay to the host.
  auto send = [&](base::OrderedJson m) { relay.sendText(base::dumpJson(m)); };
  // Captured only after registration, so log checks below see only this test's relay messages.
  testing::LogCapture log;

  // A password-less join is shown to the page; the page's answers go back.
  send({{"type", "join_request"}, {"request_id", "req-1"}});
  ASSERT_TRUE(testing::waitFor([&] { return !page->events("join_request").empty(); }));
  EXPECT_EQ(base::getString(page->events("join_request").front(), "request_id"), "req-1");
  EXPECT_TRUE(received(relay, "join_rejected").empty());
  // Approve and reject are sent for any id, including req-2, which was never requested. An empty
  // id sends nothing, which the single join_approved confirms.
  approveJoin("req-1");
  rejectJoin("req-2");
  approveJoin("");  // nothing to answer
  ASSERT_TRUE(testing::waitFor([&] { return received(relay, "join_rejected").size() == 1; }));
  ASSERT_EQ(received(relay, "join_approved").size(), 1u);
  EXPECT_EQ(received(relay, "join_approved").front().requestId, "req-1");
  EXPECT_EQ(received(relay, "join_rejected").front().requestId, "req-2");

  // Announced viewers are admitted with their name and code until they leave.
  send({{"type", "agent_joined"}, {"agent_id", "a1"}, {"agent_name", "pc-1"}, {"agent_session", "900-800-700-600-500"}});
  // ice_restart must set hostNextOfferRelayOnly, which is cleared again below so it does not stay
  // set.
  send({{"type", "ice_restart"}});
  ASSERT_TRUE(log.waitFor("[FALLBACK] Agent requests relay-only ICE restart — will use relay-only for next offer"));
  {
    std::lock_guard lock(globalMu);
    EXPECT_TRUE(admittedAgents.count("a1"));
    EXPECT_EQ(pendingAgentNames["a1"], "pc-1");
    EXPECT_EQ(pendingAgentSessions["a1"], "900-800-700-600-500");
    EXPECT_TRUE(hostNextOfferRelayOnly);
    // Waiting for the ice_restart log line first guarantees agent_joined, sent before it, has been
    // handled too.
    hostNextOfferRelayOnly = false;
  }
  send({{"type", "agent_left"}, {"agent_id", "a1"}});
  ASSERT_TRUE(log.waitFor("Agent left: a1"));
  {
    std::lock_guard lock(globalMu);
    EXPECT_FALSE(admittedAgents.count("a1"));
    EXPECT_FALSE(pendingAgentNames.count("a1"));
  }

  // One resume token is kept; a second one while it waits is dropped.
  send({{"type", "host_reconnecting"}, {"resume_token", "tok-1"}});
  send({{"type", "host_reconnecting"}, {"resume_token", "tok-2"}});
  ASSERT_TRUE(log.waitFor("Host elevation: resumeTokenCh full, dropping"));
  {
    std::lock_guard lock(globalMu);
    EXPECT_EQ(resumeTokenCh, std::optional<std::string>("tok-1"));
    resumeTokenCh.reset();
  }
  EXPECT_FALSE(log.contains("tok-1"));

  send({{"type", "session_resumed"}, {"session", "111-222-333-444-555"}, {"elevated", true}});
  send({{"type", "host_reconnected"}, {"elevated", true}, {"host_os", "linux"}});
  ASSERT_TRUE(testing::waitFor([&] { return !page->events("host_reconnected").empty(); }));
  // host_reconnected is forwarded to the page with exactly these fields. session_resumed must
  // update the last init to elevated and log the session.
  EXPECT_EQ(page->events("host_reconnected").front().dump(),
            R"({"elevated":true,"host_os":"linux","type":"host_reconnected"})");
  EXPECT_TRUE(base::getBool(page->events("init").back(), "elevated"));
  EXPECT_TRUE(log.contains("Session resumed: session=111-222-333-444-555 elevated=true"));
}

TEST_F(HostRegistration, HeadlessHostRejectsPasswordlessJoinsAtOnce) {
  testing::ScriptedWsServer::Options opts;
  opts.pingEvery = 50ms;
  testing::ScriptedWsServer relay(opts);
  // headlessMode is set before the loop starts, so the very first join_request is rejected without
  // asking any page.
  headlessMode = true;
  startLoop(relay.url());
  ASSERT_TRUE(testing::waitFor([&] { return received(relay, "register").size() == 1; }));
  relay.sendText(base::dumpJson(base::OrderedJson{{"type", "join_request"}, {"request_id", "req-9"}}));
  ASSERT_TRUE(testing::waitFor([&] { return received(relay, "join_rejected").size() == 1; }));
  EXPECT_EQ(received(relay, "join_rejected").front().requestId, "req-9");
  headlessMode = false;
}

}  // namespace
}  // namespace norvane::app
