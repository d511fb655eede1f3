// The host's side of a viewer connection, end to end: a real norvane-relay,
// the host's registration and relay handler running in this process with the
// WebRTC stack on loopback, and a small viewer peer (the rtc layer plus the
// relay client) that joins, offers, and opens "video" and "control".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "app/globals.h"
#include "app/host_agents.h"
#include "app/host_peers.h"
#include "app/host_registration.h"
#include "app/host_signal.h"
#include "app/host_state.h"
#include "app/locks.h"
#include "app/pages.h"
#include "app/paths.h"
#include "app/config.h"
#include "base/json.h"
#include "protocol/signal_message.h"
#include "rtc/rtc.h"
#include "signal/client.h"
#include "support/free_port.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "support/relay_process.h"
#include "support/recording_page.h"
#include "support/tempdir.h"
#include "support/waitfor.h"
#include "app/ui_commands.h"
#include "host_fixture.h"

namespace norvane::app {
namespace {

using namespace std::chrono_literals;
using protocol::SignalMessage;
using testing::waitFor;

using testing::TestViewer;
using testing::kCode;
using testing::kPassword;

// An alias of the fixture, so these tests are reported under the name HostPeers.
class HostPeers : public HostFixture {};

TEST_F(HostPeers, ViewerJoinsOffersAndGetsThePingOnVideo) {
  startHost();
  auto viewer = connectedViewer();
  EXPECT_TRUE(viewer->answered());
  // The answer must arrive within the host's gathering limit plus one second of slack.
  EXPECT_LT(viewer->answerDelay(), hostTimings.gatheringLimit + 1s);
  std::printf("offer to answer: %lld ms\n", static_cast<long long>(viewer->answerDelay().count()));

  {
    std::lock_guard lock(globalMu);
    ASSERT_EQ(hostAgents.size(), 1u);
    const agentConn& agent = hostAgents.begin()->second;
    EXPECT_EQ(hostAgents.begin()->first, viewer->agentId());
    EXPECT_EQ(agent.name, "viewer-pc");
    EXPECT_EQ(agent.session, "900-800-700-600-500");
    ASSERT_TRUE(agent.videoDC);
    ASSERT_TRUE(agent.ctrlDC);
  }
  EXPECT_EQ(getAgentVideoDCs().size(), 1u);
  // The control channel can be registered after the video channel, so it is polled rather than
  // checked once.
  ASSERT_TRUE(waitFor([] { return getAgentCtrlDCs().size() == 1; }));
  EXPECT_TRUE(anyAgentHasOpenVideoDC());
  EXPECT_TRUE(getFirstAgentCtrlDC());
  EXPECT_TRUE(waitFor([&] { return !page->events("ice_mode").empty(); }));
  // With the stack on loopback, the route reported to the page is direct, on 127.0.0.1.
  EXPECT_EQ(base::getString(page->events("ice_mode").front(), "mode"), "P2P");
  EXPECT_EQ(base::getString(page->events("ice_mode").front(), "ip"), "127.0.0.1");
  auto status = page->events("host_status");
  ASSERT_FALSE(status.empty());
  EXPECT_EQ(base::getString(status.back(), "status"), "connected");
  // The page lists the agent under its session code as the id, not under the agent id.
  EXPECT_EQ(status.back()["agents"].dump(), R"([{"id":"900-800-700-600-500","name":"viewer-pc"}])");
  EXPECT_TRUE(log.contains("[FALLBACK] Host received offer from agent " + viewer->agentId() +
                           " — creating normal PC"));
}

TEST_F(HostPeers, OfferForAViewerNeverAdmittedGetsNoConnection) {
  startHost();
  // Straight into the handler, as a relay that forwards anything would.
  auto pc = rtc::PeerConnection::create({});
  ASSERT_TRUE(pc.ok());
  ASSERT_TRUE((*pc)->createDataChannel("control").ok());
  auto sdp = (*pc)->createOffer();
  ASSERT_TRUE(sdp.ok());
  SignalMessage offer;
  offer.type = protocol::MsgOffer;
  offer.sdp = *sdp;
  offer.target = "0123456789abcdef";
  // Calling the handler directly skips the relay's admission, so the target was never announced
  // and the offer must be dropped.
  onHostSignal(offer);
  EXPECT_TRUE(log.waitFor("Host: dropped offer from agent 0123456789abcdef: the relay never admitted it", 5s));
  EXPECT_EQ(agentCount(), 0u);
  EXPECT_FALSE(log.contains("Host received offer from agent 0123456789abcdef"));

  // An offer that only came before its announcement (crossing) is answered.
  offer.target = "fedcba9876543210";
  // This offer is held (the fixture allows a second) and is answered once the MsgAgentJoined below
  // announces the same agent.
  onHostSignal(offer);
  SignalMessage joined;
  joined.type = protocol::MsgAgentJoined;
  joined.agentId = offer.target;
  joined.agentName = "late-pc";
  onHostSignal(joined);
  // The agent is added as soon as the join is handled, with no polling.
  EXPECT_EQ(agentCount(), 1u);
  EXPECT_TRUE(log.contains("Host: new agent fedcba9876543210 connected (name=late-pc"));
  (*pc)->close();
}

TEST_F(HostPeers, IceBeforeTheOfferIsDroppedAndTheConnectionStillComesUp) {
  startHost();
  TestViewer::Options options;
  options.iceBeforeOffer = true;
  // Candidates sent ahead of the offer are dropped, yet gathering after the offer still brings the
  // connection up.
  auto viewer = connectedViewer("viewer-pc", "900-800-700-600-500", options);
  EXPECT_EQ(agentCount(), 1u);
}

TEST_F(HostPeers, SecondOfferFromTheSameViewerReplacesTheFirstConnection) {
  startHost();
  auto viewer = connectedViewer();
  auto first = hostPC(viewer->agentId());
  ASSERT_TRUE(first);
  ASSERT_TRUE(viewer->offer().ok());
  ASSERT_TRUE(viewer->gotPing()) << log.text();
  EXPECT_EQ(agentCount(), 1u);
  // The replaced connection is closed and a new one is stored under the same agent id, so the
  // count stays at one.
  EXPECT_TRUE(first->closed());
  EXPECT_NE(hostPC(viewer->agentId()), first);
  EXPECT_TRUE(log.contains("Host: closing existing PC for agent " + viewer->agentId() + " (reconnect)"));
}

TEST_F(HostPeers, ViewerThatLeavesIsRemovedAtOnce) {
  startHost();
  auto viewer = connectedViewer();
  auto pc = hostPC(viewer->agentId());
  viewer->send(protocol::MsgLeave);
  // An explicit leave removes the agent within a few seconds, with no ICE time-out.
  ASSERT_TRUE(waitFor([] { return agentCount() == 0; }, 5s));
  EXPECT_TRUE(waitFor([&] { return pc->closed(); }, 5s));
  EXPECT_TRUE(log.contains("Agent left: " + viewer->agentId()));
  EXPECT_TRUE(waitFor([&] { return base::getString(page->events("host_status").back(), "status") == "disconnected"; }));
}

TEST_F(HostPeers, TwoIceRestartsAndTwoOffersGiveOneRelayOnlyConnection) {
  // Without TURN settings the relay-only request gives an ordinary
  // connection, so both come up (the first one on a direct route).
  startHost();
  auto viewer = std::make_unique<TestViewer>();
  ASSERT_TRUE(viewer->join(relay->port(), "viewer-pc", "900-800-700-600-500"));
  viewer->send(protocol::MsgIceRestart);
  viewer->send(protocol::MsgIceRestart);
  ASSERT_TRUE(viewer->offer().ok());
  ASSERT_TRUE(viewer->gotPing()) << log.text();
  EXPECT_EQ(hostPC(viewer->agentId())->route().text(), "P2P 127.0.0.1");
  ASSERT_TRUE(viewer->offer().ok());
  ASSERT_TRUE(viewer->gotPing()) << log.text();
  // The two restarts give a single relay-only connection; the second offer, with no restart before
  // it, gives a normal one.
  EXPECT_EQ(log.count("— creating relay-only PC"), 1u) << log.text();
  EXPECT_EQ(log.count("— creating normal PC"), 1u) << log.text();
}

TEST_F(HostPeers, ViewerThatVanishesIsRemovedWhenIceGivesUp) {
  // Short ICE timings (1 s to disconnected, 3 s to failed, 500 ms keep-alive) let the vanished
  // viewer be noticed quickly; the wait below still allows 40 s.
  hostTimings.iceDisconnected = 1000ms;
  hostTimings.iceFailed = 3000ms;
  hostTimings.iceKeepAlive = 500ms;
  startHost();
  auto viewer = connectedViewer();
  auto pc = hostPC(viewer->agentId());
  viewer->vanish();
  ASSERT_TRUE(waitFor([] { return agentCount() == 0; }, 40s)) << log.text();
  EXPECT_TRUE(waitFor([&] { return pc->closed(); }, 5s));
  // The table is emptied before the line is written.
  EXPECT_TRUE(log.waitFor("removeHostAgent: agentID=" + viewer->agentId() + " remaining=0", 5s));
  EXPECT_TRUE(log.contains("[DIAG-ICE] Host ICE disconnected (agent=" + viewer->agentId() + ")") ||
              log.contains("[DIAG-ICE] Host ICE FAILED (agent=" + viewer->agentId() + ")"));
  // The viewer never sent a leave, so only the ICE path may remove it.
  EXPECT_FALSE(log.contains("Agent left:"));
}

TEST_F(HostPeers, TwoViewersFromOneMachineAreListedOnceAndKickedTogether) {
  startHost();
  auto first = connectedViewer("same-pc", "555-444-333-222-111");
  auto second = connectedViewer("same-pc", "555-444-333-222-111");
  // Two agents share one session code, so the page's list shows a single entry, and kicking that
  // code removes both agents.
  EXPECT_EQ(agentCount(), 2u);
  auto info = getConnectedAgentInfo();
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].id, "555-444-333-222-111");
  EXPECT_EQ(info[0].name, "same-pc");
  kickHostAgent("555-444-333-222-111");
  EXPECT_EQ(agentCount(), 0u);
  EXPECT_EQ(base::getString(page->events("host_status").back(), "status"), "disconnected");
}

using testing::freePort;

TEST_F(HostPeers, PageKickButtonDisconnectsTheViewer) {
  startHost();
  auto viewer = connectedViewer("kicked-pc", "555-444-333-222-112");
  testing::RecordingPage asker;
  handleUICommand(asker, R"({"type":"disconnect_agent","agent_id":""})");
  // An empty agent_id is answered with an error and the asking connection is closed; the viewer
  // stays connected.
  EXPECT_EQ(asker.texts(), (std::vector<std::string>{R"({"type":"error","error":"agent_id required"})"}));
  EXPECT_TRUE(asker.closed());
  EXPECT_EQ(agentCount(), 1u);

  handleUICommand(asker, R"({"type":"disconnect_agent","agent_id":"555-444-333-222-112"})");
  EXPECT_TRUE(waitFor([] { return agentCount() == 0; })) << log.text();
  EXPECT_TRUE(log.contains("disconnect_agent: host kicks agent 555-444-333-222-112"));
}

TEST_F(HostPeers, RelayOnlyWithTurnGoesThroughTheTurnServer) {
  const int port = freePort();
  // A TURN server on a free loopback port with long-term credentials; its user database and pid
  // file go in the test's temporary directory.
  testing::Process turn("/usr/bin/turnserver",
                        {"-n", "--no-cli", "--no-tls", "--no-dtls", "--listening-ip=127.0.0.1",
                         "--relay-ip=127.0.0.1", "--listening-port=" + std::to_string(port),
                         "--allow-loopback-peers", "--lt-cred-mech", "--user=norvane:turnsecret",
                         "--realm=norvane.test", "--log-file=stdout", "--userdb=" + dir.file("turndb"),
                         "--pidfile=" + dir.file("turn.pid"), "--min-port=41000", "--max-port=41999"});
  ASSERT_TRUE(turn.waitForOutput("Total General servers")) << turn.stdoutText() << turn.stderrText();
  // The relay gets the TURN URL and user as arguments and the password only through the
  // environment; the last check makes sure the password never shows up in the log.
  startHost({"-turn-url", "turn:127.0.0.1:" + std::to_string(port) + "?transport=udp", "-turn-user", "norvane"},
            {{"NORVANE_RELAY_TURN_PASSWORD", "turnsecret"}});
  auto viewer = std::make_unique<TestViewer>();
  ASSERT_TRUE(viewer->join(relay->port(), "viewer-pc", "900-800-700-600-500"));
  ASSERT_FALSE(viewer->joined().turnUrls.empty());
  viewer->send(protocol::MsgIceRestart);
  TestViewer::Options options;
  options.relayOnly = true;
  ASSERT_TRUE(viewer->offer(options).ok());
  // A longer wait than the default, since the route goes through a TURN allocation.
  ASSERT_TRUE(viewer->gotPing(20s)) << log.text();
  EXPECT_EQ(hostPC(viewer->agentId())->route().text(), "TURN");
  EXPECT_TRUE(log.contains("— creating relay-only PC"));
  ASSERT_TRUE(waitFor([&] { return !page->events("ice_mode").empty(); }));
  EXPECT_EQ(base::getString(page->events("ice_mode").front(), "mode"), "TURN");
  EXPECT_FALSE(log.contains("turnsecret"));
}

}  // namespace
}  // namespace norvane::app
