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

namespace norvane::app {
namespace {

using namespace std::chrono_literals;
using protocol::SignalMessage;
using testing::waitFor;

constexpr const char* kCode = "111-222-333-444-555";
constexpr const char* kPassword = "Pass2345";

class StackEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    rtc::StackOptions options;
    options.loopbackOnly = true;
    auto started = startHostPeers({}, options);
    ASSERT_TRUE(started.ok()) << started.error();
  }
  void TearDown() override {
    closeAllHostAgents();
    rtc::stopStack();
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new StackEnvironment);

using testing::RecordingPage;

// The viewer side as a later viewer session will do it, reduced to what the
// host needs to see: join, offer, candidates, the two channels.
struct ViewerOptions {
  bool iceBeforeOffer = false;  // send every candidate as "ice" before the offer
  bool relayOnly = false;       // with the TURN settings from "joined"
};

class TestViewer {
 public:
  using Options = ViewerOptions;

  ~TestViewer() {
    if (auto pc = currentPC()) pc->close();
    if (client_) client_->Close();
  }

  // Joins with the password and returns the agent id from "joined".
  bool join(uint16_t relayPort, const std::string& name, const std::string& agentSession) {
    auto connected = signal::Connect("ws://127.0.0.1:" + std::to_string(relayPort) + "/ws",
                                     [this](SignalMessage msg) { onMessage(std::move(msg)); });
    if (!connected) return false;
    client_ = *connected;
    SignalMessage join;
    join.type = protocol::MsgJoin;
    join.session = kCode;
    join.password = kPassword;
    join.hostName = name;
    join.agentSession = agentSession;
    (void)client_->Send(join);
    auto joined = waitForMessage(protocol::MsgJoined);
    if (!joined) return false;
    joined_ = *joined;
    return true;
  }

  void send(std::string_view type) {
    SignalMessage m;
    m.type = type;
    (void)client_->Send(m);
  }

  // Builds a fresh connection (replacing any earlier one) and sends its offer.
  base::Result<void> offer(const Options& options = {}) {
    if (auto old = currentPC()) old->close();
    rtc::PeerConnectionConfig config;
    if (options.relayOnly) {
      config.iceServers.push_back({joined_.turnUrls, joined_.turnUsername, joined_.turnPassword});
      config.policy = rtc::TransportPolicy::RelayOnly;
    }
    auto created = rtc::PeerConnection::create(config);
    if (!created) return base::makeError(created.error());
    auto pc = *created;
    {
      std::lock_guard lock(mu_);
      pc_ = pc;
      video_.reset();
      control_.reset();
      videoTexts_.clear();
      controlOpen_ = false;
      answered_ = false;
    }
    if (!options.iceBeforeOffer) {
      pc->onLocalCandidate([this](const std::string& json) { sendIce(json); });
    }
    rtc::DataChannelOptions unordered;
    unordered.ordered = false;
    unordered.maxRetransmits = 0;
    auto video = pc->createDataChannel("video", unordered);
    auto control = pc->createDataChannel("control");
    if (!video || !control) return base::makeError("cannot create the channels");
    (*video)->onMessage([this](std::string data, bool isText) {
      std::lock_guard lock(mu_);
      if (isText) videoTexts_.push_back(std::move(data));
    });
    (*control)->onOpen([this] {
      std::lock_guard lock(mu_);
      controlOpen_ = true;
    });
    {
      std::lock_guard lock(mu_);
      video_ = *video;
      control_ = *control;
    }
    auto sdp = pc->createOffer();
    if (!sdp) return base::makeError(sdp.error());
    auto gathered = pc->gatheringComplete();
    if (auto set = pc->setLocalDescription(rtc::SdpType::Offer, *sdp); !set) return set;
    gathered->waitFor(3s);
    auto local = pc->localDescription();
    if (!local) return base::makeError(local.error());
    if (options.iceBeforeOffer) {
      // Each candidate of the offer also goes out as "ice" ahead of it.
      for (const auto& line : candidateLines(*local)) {
        base::Json c{{"candidate", line}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}};
        sendIce(c.dump());
      }
    }
    SignalMessage offer;
    offer.type = protocol::MsgOffer;
    offer.sdp = *local;
    (void)client_->Send(offer);
    offerSent_ = std::chrono::steady_clock::now();
    return {};
  }

  bool gotPing(std::chrono::milliseconds timeout = 15s) {
    return waitFor(
        [&] {
          std::lock_guard lock(mu_);
          for (const auto& t : videoTexts_) {
            if (t == R"({"type":"dc_ping"})") return controlOpen_;
          }
          return false;
        },
        timeout);
  }
  bool answered() {
    std::lock_guard lock(mu_);
    return answered_;
  }
  std::chrono::milliseconds answerDelay() {
    std::lock_guard lock(mu_);
    return std::chrono::duration_cast<std::chrono::milliseconds>(answeredAt_ - offerSent_);
  }
  std::shared_ptr<rtc::PeerConnection> currentPC() {
    std::lock_guard lock(mu_);
    return pc_;
  }
  std::string agentId() const { return joined_.agentId; }
  const SignalMessage& joined() const { return joined_; }
  // The viewer's connection goes away without a "leave" (the relay, which
  // would announce a lost connection, stays connected).
  void vanish() {
    if (auto pc = currentPC()) pc->close();
  }

 private:
  static std::vector<std::string> candidateLines(const std::string& sdp) {
    std::vector<std::string> out;
    size_t pos = 0;
    while ((pos = sdp.find("a=candidate:", pos)) != std::string::npos) {
      size_t end = sdp.find_first_of("\r\n", pos);
      out.push_back(sdp.substr(pos + 2, end - pos - 2));
      pos = end;
    }
    return out;
  }

  void sendIce(const std::string& json) {
    SignalMessage ice;
    ice.type = protocol::MsgIce;
    ice.candidate = json;
    if (client_) (void)client_->Send(ice);
  }

  void onMessage(SignalMessage msg) {
    if (msg.type == protocol::MsgAnswer) {
      if (auto pc = currentPC()) (void)pc->setRemoteDescription(rtc::SdpType::Answer, msg.sdp);
      std::lock_guard lock(mu_);
      answered_ = true;
      answeredAt_ = std::chrono::steady_clock::now();
    } else if (msg.type == protocol::MsgIce) {
      if (auto pc = currentPC()) (void)pc->addRemoteCandidate(msg.candidate);
    }
    std::lock_guard lock(mu_);
    inbox_.push_back(std::move(msg));
    cv_.notify_all();
  }

  std::optional<SignalMessage> waitForMessage(std::string_view type, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mu_);
    std::optional<SignalMessage> found;
    cv_.wait_for(lock, timeout, [&] {
      for (const auto& m : inbox_) {
        if (m.type == type) {
          found = m;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  std::shared_ptr<signal::Client> client_;
  SignalMessage joined_;
  std::chrono::steady_clock::time_point offerSent_;
  std::mutex mu_;  // guards the members below
  std::condition_variable cv_;
  std::deque<SignalMessage> inbox_;
  std::shared_ptr<rtc::PeerConnection> pc_;
  std::shared_ptr<rtc::DataChannel> video_, control_;
  std::vector<std::string> videoTexts_;
  bool controlOpen_ = false;
  bool answered_ = false;
  std::chrono::steady_clock::time_point answeredAt_;
};

size_t agentCount() {
  std::lock_guard lock(globalMu);
  return hostAgents.size();
}

std::shared_ptr<rtc::PeerConnection> hostPC(const std::string& agentID) {
  std::lock_guard lock(globalMu);
  auto it = hostAgents.find(agentID);
  return it == hostAgents.end() ? nullptr : it->second.pc;
}

class HostPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    configFile = dir.file("norvane.json");
    saveMachineName("host-box");
    hostTimings = hostPeerTimings{};
    hostTimings.kickGrace = 50ms;
    hostTimings.offerHold = 1000ms;
    std::lock_guard lock(globalMu);
    hostSession = kCode;
    hostPassword = kPassword;
    hostNextOfferRelayOnly = false;
  }
  void TearDown() override {
    closeAllHostAgents();
    stop.fire();
    if (loopDone) {
      EXPECT_TRUE(loopDone->waitFor(10s));
    }
    removeBrowserConn("test-page");
    std::lock_guard lock(globalMu);
    hostSigClient.reset();
    admittedAgents.clear();
    pendingAgentSessions.clear();
    configFile.clear();
  }

  // Starts the relay and registers the host with it.
  void startHost(std::vector<std::string> relayArgs = {}, std::map<std::string, std::string> env = {}) {
    relay = std::make_unique<testing::RelayProcess>(std::move(relayArgs), std::move(env));
    ASSERT_NE(relay->port(), 0);
    const std::string url = "ws://127.0.0.1:" + std::to_string(relay->port()) + "/ws";
    loopDone = base::startTask("test-keepalive", [this, url] { relayKeepAlive(url, onHostSignal, {}, &stop); });
    ASSERT_TRUE(waitFor([&] { return !page->events("init").empty(); }));
  }

  // A viewer joined, offered, and connected with both channels.
  std::unique_ptr<TestViewer> connectedViewer(const std::string& name = "viewer-pc",
                                              const std::string& session = "900-800-700-600-500",
                                              const TestViewer::Options& options = {}) {
    auto viewer = std::make_unique<TestViewer>();
    EXPECT_TRUE(viewer->join(relay->port(), name, session));
    auto offered = viewer->offer(options);
    EXPECT_TRUE(offered.ok()) << offered.error();
    EXPECT_TRUE(viewer->gotPing()) << log.text();
    return viewer;
  }

  testing::LogCapture log;
  testing::TempDir dir;
  std::unique_ptr<testing::RelayProcess> relay;
  std::shared_ptr<RecordingPage> page = [] {
    auto p = std::make_shared<RecordingPage>();
    addBrowserConn("test-page", p);
    return p;
  }();
  base::OneShot stop;
  std::shared_ptr<base::OneShot> loopDone;
};

TEST_F(HostPeers, ViewerJoinsOffersAndGetsThePingOnVideo) {
  startHost();
  auto viewer = connectedViewer();
  EXPECT_TRUE(viewer->answered());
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
  ASSERT_TRUE(waitFor([] { return getAgentCtrlDCs().size() == 1; }));
  EXPECT_TRUE(anyAgentHasOpenVideoDC());
  EXPECT_TRUE(getFirstAgentCtrlDC());
  EXPECT_TRUE(waitFor([&] { return !page->events("ice_mode").empty(); }));
  EXPECT_EQ(base::getString(page->events("ice_mode").front(), "mode"), "P2P");
  EXPECT_EQ(base::getString(page->events("ice_mode").front(), "ip"), "127.0.0.1");
  auto status = page->events("host_status");
  ASSERT_FALSE(status.empty());
  EXPECT_EQ(base::getString(status.back(), "status"), "connected");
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
  onHostSignal(offer);
  EXPECT_TRUE(log.waitFor("Host: dropped offer from agent 0123456789abcdef: the relay never admitted it", 5s));
  EXPECT_EQ(agentCount(), 0u);
  EXPECT_FALSE(log.contains("Host received offer from agent 0123456789abcdef"));

  // An offer that only came before its announcement (crossing) is answered.
  offer.target = "fedcba9876543210";
  onHostSignal(offer);
  SignalMessage joined;
  joined.type = protocol::MsgAgentJoined;
  joined.agentId = offer.target;
  joined.agentName = "late-pc";
  onHostSignal(joined);
  EXPECT_EQ(agentCount(), 1u);
  EXPECT_TRUE(log.contains("Host: new agent fedcba9876543210 connected (name=late-pc"));
  (*pc)->close();
}

TEST_F(HostPeers, IceBeforeTheOfferIsDroppedAndTheConnectionStillComesUp) {
  startHost();
  TestViewer::Options options;
  options.iceBeforeOffer = true;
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
  EXPECT_TRUE(first->closed());
  EXPECT_NE(hostPC(viewer->agentId()), first);
  EXPECT_TRUE(log.contains("Host: closing existing PC for agent " + viewer->agentId() + " (reconnect)"));
}

TEST_F(HostPeers, ViewerThatLeavesIsRemovedAtOnce) {
  startHost();
  auto viewer = connectedViewer();
  auto pc = hostPC(viewer->agentId());
  viewer->send(protocol::MsgLeave);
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
  EXPECT_EQ(log.count("— creating relay-only PC"), 1u) << log.text();
  EXPECT_EQ(log.count("— creating normal PC"), 1u) << log.text();
}

TEST_F(HostPeers, ViewerThatVanishesIsRemovedWhenIceGivesUp) {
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
  EXPECT_FALSE(log.contains("Agent left:"));
}

TEST_F(HostPeers, TwoViewersFromOneMachineAreListedOnceAndKickedTogether) {
  startHost();
  auto first = connectedViewer("same-pc", "555-444-333-222-111");
  auto second = connectedViewer("same-pc", "555-444-333-222-111");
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

TEST_F(HostPeers, RelayOnlyWithTurnGoesThroughTheTurnServer) {
  const int port = freePort();
  testing::Process turn("/usr/bin/turnserver",
                        {"-n", "--no-cli", "--no-tls", "--no-dtls", "--listening-ip=127.0.0.1",
                         "--relay-ip=127.0.0.1", "--listening-port=" + std::to_string(port),
                         "--allow-loopback-peers", "--lt-cred-mech", "--user=norvane:turnsecret",
                         "--realm=norvane.test", "--log-file=stdout", "--userdb=" + dir.file("turndb"),
                         "--pidfile=" + dir.file("turn.pid"), "--min-port=41000", "--max-port=41999"});
  ASSERT_TRUE(turn.waitForOutput("Total General servers")) << turn.stdoutText() << turn.stderrText();
  startHost({"-turn-url", "turn:127.0.0.1:" + std::to_string(port) + "?transport=udp", "-turn-user", "norvane"},
            {{"NORVANE_RELAY_TURN_PASSWORD", "turnsecret"}});
  auto viewer = std::make_unique<TestViewer>();
  ASSERT_TRUE(viewer->join(relay->port(), "viewer-pc", "900-800-700-600-500"));
  ASSERT_FALSE(viewer->joined().turnUrls.empty());
  viewer->send(protocol::MsgIceRestart);
  TestViewer::Options options;
  options.relayOnly = true;
  ASSERT_TRUE(viewer->offer(options).ok());
  ASSERT_TRUE(viewer->gotPing(20s)) << log.text();
  EXPECT_EQ(hostPC(viewer->agentId())->route().text(), "TURN");
  EXPECT_TRUE(log.contains("— creating relay-only PC"));
  ASSERT_TRUE(waitFor([&] { return !page->events("ice_mode").empty(); }));
  EXPECT_EQ(base::getString(page->events("ice_mode").front(), "mode"), "TURN");
  EXPECT_FALSE(log.contains("turnsecret"));
}

}  // namespace
}  // namespace norvane::app
