// Routing between admitted pairs, departures and host resumption through a
// real relay process.
#include <gtest/gtest.h>

#include "e2e/relay_helpers.h"
#include "support/waitfor.h"

namespace norvane::testing {
namespace {

using namespace std::chrono_literals;

TEST(RelayRouting, SignalsFlowOnlyBetweenAdmittedPairs) {
  RelayProcess relay;
  auto host1 = registerHost(relay, "100-000-000-000-001", "one");
  auto host2 = registerHost(relay, "100-000-000-000-002", "two");
  auto v1 = joinViewer(relay, *host1, "100-000-000-000-001", "one");
  auto v2 = joinViewer(relay, *host2, "100-000-000-000-002", "two");

  // Viewer to host: the relay names the viewer in target.
  struct Up {
    Json sent;
    const char* field;
  };
  for (const Up& up : {Up{{{"type", "offer"}, {"sdp", "v=0 offer"}}, "sdp"},
                       Up{{{"type", "ice"}, {"candidate", R"({"candidate":"c1","sdpMid":"0"})"}}, "candidate"},
                       Up{{{"type", "ice_restart"}}, nullptr}}) {
    v1.client->send(up.sent);
    auto got = host1->receive();
    ASSERT_EQ(typeOf(got), base::getString(up.sent, "type"));
    EXPECT_EQ(base::getString(*got, "target"), v1.agentId);
    if (up.field) {
      EXPECT_EQ(base::getString(*got, up.field), base::getString(up.sent, up.field));
    }
  }

  // Host to its own viewer.
  host1->send({{"type", "answer"}, {"sdp", "v=0 answer"}, {"target", v1.agentId}});
  auto answer = v1.client->receive();
  ASSERT_EQ(typeOf(answer), "answer");
  EXPECT_EQ(base::getString(*answer, "sdp"), "v=0 answer");
  host1->send({{"type", "ice"}, {"candidate", "c2"}, {"target", v1.agentId}});
  EXPECT_EQ(base::getString(*v1.client->receive(), "candidate"), "c2");

  // Host 1 naming host 2's viewer, an unknown id, or no target: dropped.
  host1->send({{"type", "answer"}, {"sdp", "stolen"}, {"target", v2.agentId}});
  host1->send({{"type", "ice"}, {"candidate", "stolen"}, {"target", "nobody"}});
  host1->send({{"type", "answer"}, {"sdp", "stolen"}});
  roundTrip(*host1);
  // A connection that never joined cannot reach any host.
  auto stranger = relay.connect();
  stranger->send({{"type", "offer"}, {"sdp", "stranger"}});
  stranger->send({{"type", "answer"}, {"sdp", "stranger"}, {"target", v2.agentId}});
  roundTrip(*stranger);

  host2->send({{"type", "answer"}, {"sdp", "marker"}, {"target", v2.agentId}});
  auto next = v2.client->receive();
  ASSERT_EQ(typeOf(next), "answer");
  EXPECT_EQ(base::getString(*next, "sdp"), "marker");
  v1.client->send({{"type", "offer"}, {"sdp", "marker-up"}});
  EXPECT_EQ(base::getString(*host1->receive(), "sdp"), "marker-up");
  EXPECT_FALSE(host2->receive(200ms));
}

TEST(RelayRouting, ViewerDepartureTellsItsHost) {
  for (bool leave : {true, false}) {
    SCOPED_TRACE(leave ? "leave" : "disconnect");
    RelayProcess relay;
    auto host = registerHost(relay, "200-000-000-000-001", "pw");
    auto viewer = joinViewer(relay, *host, "200-000-000-000-001", "pw");
    if (leave) {
      viewer.client->send({{"type", "leave"}});
    } else {
      viewer.client->abort();
    }
    auto left = host->receive();
    ASSERT_EQ(typeOf(left), "agent_left");
    EXPECT_EQ(base::getString(*left, "agent_id"), viewer.agentId);
    // The host can no longer reach it.
    if (leave) {
      host->send({{"type", "answer"}, {"sdp", "late"}, {"target", viewer.agentId}});
      EXPECT_FALSE(viewer.client->receive(200ms));
    }
  }
}

TEST(RelayRouting, HostDisconnectTellsEveryViewer) {
  RelayProcess relay;
  auto host = registerHost(relay, "300-000-000-000-001", "pw");
  auto a = joinViewer(relay, *host, "300-000-000-000-001", "pw", "a");
  auto b = joinViewer(relay, *host, "300-000-000-000-001", "pw", "b");
  host->abort();
  EXPECT_EQ(typeOf(a.client->receive()), "agent_left");
  EXPECT_EQ(typeOf(b.client->receive()), "agent_left");
  // The code is free again.
  auto again = registerHost(relay, "300-000-000-000-001", "pw2");
}

TEST(RelayRouting, RestartedHostResumesWithItsToken) {
  RelayProcess relay;
  const std::string code = "400-000-000-000-001";
  auto host = registerHost(relay, code, "pw");
  auto viewer = joinViewer(relay, *host, code, "pw");

  host->send({{"type", "host_reconnecting"}, {"timeout", 30}});
  auto tokenMsg = host->receive();
  ASSERT_EQ(typeOf(tokenMsg), "host_reconnecting");
  std::string token = base::getString(*tokenMsg, "resume_token");
  ASSERT_GE(token.size(), 32u);
  auto waiting = viewer.client->receive();
  ASSERT_EQ(typeOf(waiting), "host_reconnecting");
  EXPECT_EQ(base::getInt(*waiting, "timeout"), 30);
  host->abort();

  // Refused: no token (as a host without one sends it), a wrong one, the
  // right one for another code. Each error names the token.
  struct Bad {
    const char* name;
    Json msg;
  };
  for (const Bad& bad : {Bad{"none", {{"type", "resume_session"}, {"session", code}}},
                         Bad{"wrong", {{"type", "resume_session"}, {"session", code}, {"resume_token", "ab" + token.substr(2)}}},
                         Bad{"other code", {{"type", "resume_session"}, {"session", "400-000-000-000-002"},
                                            {"resume_token", token}}}}) {
    SCOPED_TRACE(bad.name);
    auto c = relay.connect();
    c->send(bad.msg);
    auto reply = c->receive();
    ASSERT_EQ(typeOf(reply), "error");
    EXPECT_NE(base::getString(*reply, "error").find("токен"), std::string::npos);
  }

  auto resumed = relay.connect();
  resumed->send({{"type", "resume_session"}, {"resume_token", token}, {"session", code},
                 {"version", "2026.08.28-17.52"}, {"elevated", true}, {"host_name", "host-pc"}, {"host_os", "linux"}});
  auto ok = resumed->receive();
  ASSERT_EQ(typeOf(ok), "session_resumed");
  EXPECT_EQ(base::getString(*ok, "session"), code);
  EXPECT_TRUE(base::getBool(*ok, "elevated"));
  auto back = viewer.client->receive();
  ASSERT_EQ(typeOf(back), "host_reconnected");  // no agent_left came first
  EXPECT_TRUE(base::getBool(*back, "elevated"));
  EXPECT_EQ(base::getString(*back, "version"), "2026.08.28-17.52");
  EXPECT_EQ(base::getString(*back, "host_os"), "linux");

  // The viewer is still routed to the resumed host; the token is spent.
  viewer.client->send({{"type", "offer"}, {"sdp", "again"}});
  auto offer = resumed->receive();
  ASSERT_EQ(typeOf(offer), "offer");
  EXPECT_EQ(base::getString(*offer, "target"), viewer.agentId);
  auto replay = relay.connect();
  replay->send({{"type", "resume_session"}, {"resume_token", token}, {"session", code}});
  EXPECT_EQ(typeOf(replay->receive()), "error");
}

TEST(RelayRouting, HostThatDoesNotReturnInTimeIsGone) {
  RelayProcess relay;
  auto host = registerHost(relay, "500-000-000-000-001", "pw");
  auto viewer = joinViewer(relay, *host, "500-000-000-000-001", "pw");
  host->send({{"type", "host_reconnecting"}, {"timeout", 1}});
  EXPECT_EQ(typeOf(host->receive()), "host_reconnecting");
  EXPECT_EQ(typeOf(viewer.client->receive()), "host_reconnecting");
  host->abort();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(typeOf(viewer.client->receive(5s)), "agent_left");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);
}

TEST(RelayRouting, MalformedAndUnknownMessagesAreIgnored) {
  RelayProcess relay({"-max-message", "4096"});
  auto c = relay.connect();
  for (const char* text : {"not json", "[1,2]", R"({"no_type":1})", R"({"type":"Relay_Ping"})", R"({"type":"bogus"})",
                           R"({"type":7})"}) {
    EXPECT_TRUE(c->sendText(text)) << text;
  }
  roundTrip(*c);  // the first reply is the pong: nothing else was answered
  // An oversize message ends the connection.
  c->sendText(R"({"type":"relay_ping","pad":")" + std::string(8192, 'x') + "\"}");
  EXPECT_TRUE(c->waitClosed(5s));
}

TEST(RelayRouting, PingsKeepClientsAliveAndSilentOnesAreClosed) {
  RelayProcess relay({"-ping-interval", "100ms", "-idle-timeout", "700ms"});
  auto live = relay.connect();  // answers pings
  EXPECT_TRUE(waitFor([&] { return live->pings() >= 3; }, 5s));
  EXPECT_FALSE(live->closed());
  // A client that stops reading answers no ping: a raw socket that
  // completes the handshake and then goes quiet.
  int fd = rawUpgrade(relay.port());
  ASSERT_GE(fd, 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(waitForPeerClose(fd, 5s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);
  ::close(fd);
  EXPECT_FALSE(live->closed());
}

// A host that stops reading is disconnected once its send queue is full,
// instead of the relay buffering for it without end; its viewer is told.
TEST(RelayRouting, HostThatStopsReadingIsDisconnected) {
  RelayProcess relay({"-send-queue", "8"});
  int fd = rawUpgrade(relay.port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(rawSendText(fd, R"({"type":"register","session":"800-000-000-000-001","password":"pw"})"));
  auto viewer = relay.connect();
  ASSERT_TRUE(waitFor([&] {
    viewer->send({{"type", "join"}, {"session", "800-000-000-000-001"}, {"password", "pw"}});
    return typeOf(viewer->receive()) == "joined";
  }));
  const std::string sdp(512 * 1024, 'o');
  bool left = false;
  for (int i = 0; i < 400 && !left; ++i) {
    viewer->send({{"type", "offer"}, {"sdp", sdp}});
    left = typeOf(viewer->receive(std::chrono::milliseconds(0))) == "agent_left";
  }
  if (!left) left = typeOf(viewer->receive()) == "agent_left";
  EXPECT_TRUE(left);
  EXPECT_TRUE(relay.process().waitForOutput("send queue full"));
  ::close(fd);
}

}  // namespace
}  // namespace norvane::testing
