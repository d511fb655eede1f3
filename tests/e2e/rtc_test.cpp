// Real peer connections on loopback (and through a real coturn): the WebRTC
// layer as the host and viewer sides use it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>

#include "rtc/rtc.h"
#include "support/free_port.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "support/rtcpair.h"
#include "support/tempdir.h"
#include "support/waitfor.h"

namespace norvane::rtc {
namespace {

using norvane::testing::RtcPair;
using norvane::testing::waitFor;
using namespace std::chrono_literals;

// Runs the WebRTC wrapper end to end with pairs of peer connections in one process. The viewer
// side opens video and control channels, and the host side receives them. A global environment
// starts the stack once, limited to loopback, and stops it after all tests; one test also stops
// the stack itself and checks that everything is refused afterwards. connectedPair creates,
// negotiates and waits for the channels to open. Inbox records deliveries under a lock because
// callbacks run on stack threads. The tests cover message delivery both ways, the size limit,
// queued early candidates and events, buffering, closes from inside callbacks, a TURN relay, ICE
// failure timing and shutdown.
class StackEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    StackOptions options;
    options.loopbackOnly = true;
    auto started = startStack(options);
    ASSERT_TRUE(started.ok()) << started.error();
  }
  void TearDown() override { stopStack(); }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new StackEnvironment);

// Reports failures with EXPECT so the helper can still return. Callers ASSERT on the result, which
// is null only when creation failed.
std::shared_ptr<RtcPair> connectedPair(const PeerConnectionConfig& viewer = {}, const PeerConnectionConfig& host = {}) {
  auto pair = RtcPair::create(viewer, host);
  EXPECT_TRUE(pair.ok()) << pair.error();
  if (!pair) return nullptr;
  auto negotiated = (*pair)->negotiate();
  EXPECT_TRUE(negotiated.ok()) << negotiated.error();
  EXPECT_TRUE((*pair)->waitOpen());
  return *pair;
}

// Collects what one channel receives.
struct Inbox {
  std::mutex mu;
  std::vector<std::pair<std::string, bool>> messages;
  // Replaces the channel's current handler. The lambda captures this, so the handler must be
  // cleared before the Inbox goes away, as the route loop does with onMessage(nullptr).
  void attach(DataChannel& channel) {
    channel.onMessage([this](std::string data, bool isText) {
      std::lock_guard lock(mu);
      messages.emplace_back(std::move(data), isText);
    });
  }
  std::size_t size() {
    std::lock_guard lock(mu);
    return messages.size();
  }
  std::vector<std::pair<std::string, bool>> copy() {
    std::lock_guard lock(mu);
    return messages;
  }
};

TEST(Rtc, ChannelsCarryTextAndBinaryBothWaysOverLoopback) {
  auto pair = connectedPair();
  ASSERT_TRUE(pair);
  // The explicit length keeps the leading zero byte and the rest, 4 raw bytes plus " bytes", 10 in
  // all. Building from a C string would stop at the zero.
  const std::string binary("\x00\x01\xff\x80 bytes", 10);
  struct Route {
    std::shared_ptr<DataChannel> from, to;
  } routes[] = {
      {pair->viewerVideo, pair->hostChannel("video")},
      {pair->hostChannel("video"), pair->viewerVideo},
      {pair->viewerControl, pair->hostChannel("control")},
      {pair->hostChannel("control"), pair->viewerControl},
  };
  // Each route gets a fresh Inbox, and its handler is removed at the end of the iteration before
  // that Inbox is destroyed.
  for (auto& route : routes) {
    SCOPED_TRACE(route.from->label());
    Inbox inbox;
    inbox.attach(*route.to);
    ASSERT_TRUE(route.from->sendText(R"({"type":"dc_ping"})").ok());
    ASSERT_TRUE(route.from->sendBinary(binary).ok());
    ASSERT_TRUE(waitFor([&] { return inbox.size() == 2; }));
    auto got = inbox.copy();
    // Checks order as well as content: text before binary on the same channel, with the flag
    // telling the two kinds apart.
    EXPECT_EQ(got[0], std::make_pair(std::string(R"({"type":"dc_ping"})"), true));
    EXPECT_EQ(got[1], std::make_pair(binary, false));
    route.to->onMessage(nullptr);
  }
  // 262144 is 256 KiB, the limit both ends report. The oversize test below uses the same figure.
  EXPECT_EQ(pair->viewerVideo->maxMessageSize(), 262144u);
  EXPECT_EQ(pair->hostChannel("video")->maxMessageSize(), 262144u);

  // The route comes from the selected pair on both sides.
  EXPECT_EQ(pair->viewer->route().text(), "P2P 127.0.0.1");
  EXPECT_EQ(pair->host->route().text(), "P2P 127.0.0.1");
  auto report = pair->viewer->iceReport();
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_FALSE(report->candidates.empty());
  // Exactly one candidate pair may be marked selected.
  EXPECT_EQ(std::count_if(report->pairs.begin(), report->pairs.end(), [](auto& p) { return p.selected; }), 1);

  // Our dcSCTP settings reached both sockets, and each peer announces our window.
  auto stack = stackReport();
  // The report is process-wide, so the count of two assumes only this pair's viewer and host ends
  // exist.
  ASSERT_EQ(stack.sctpSockets.size(), 2u);
  for (const auto& socket : stack.sctpSockets) {
    EXPECT_EQ(socket.receiveWindow, 4u * 1024 * 1024);
    EXPECT_EQ(socket.sendBuffer, 256u * 1024);
    // Only a lower bound is checked, because the window a peer announces may sit below the
    // configured 4 MiB.
    EXPECT_GT(socket.peerReceiveWindow, 3u * 1024 * 1024);
  }
  EXPECT_GT(stack.udpReceiveBuffer, 212992);
  pair->close();
}

TEST(Rtc, OversizeSendIsRefusedAndTheChannelStaysOpen) {
  auto pair = connectedPair();
  ASSERT_TRUE(pair);
  auto host = pair->hostChannel("control");
  Inbox inbox;
  inbox.attach(*host);
  // One byte over the limit must fail with an error naming the limit, yet the channel must stay
  // open, and a message of exactly the limit must still go through.
  auto refused = pair->viewerControl->sendBinary(std::string(262145, 'x'));
  EXPECT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("262144"), std::string::npos) << refused.error();
  EXPECT_EQ(pair->viewerControl->readyState(), ChannelState::Open);
  ASSERT_TRUE(pair->viewerControl->sendBinary(std::string(262144, 'y')).ok());
  ASSERT_TRUE(waitFor([&] { return inbox.size() == 1; }));
  EXPECT_EQ(inbox.copy()[0].first.size(), 262144u);
  EXPECT_EQ(pair->viewerControl->readyState(), ChannelState::Open);
  pair->close();
}

TEST(Rtc, CandidatesThatArriveBeforeTheRemoteDescriptionAreQueued) {
  // No trickling: each side's candidates are handed over before the other
  // side has any remote description, and the descriptions carry none.
  auto created = RtcPair::create({}, {}, /*trickle=*/false);
  ASSERT_TRUE(created.ok()) << created.error();
  auto pair = *created;
  std::mutex mu;
  std::vector<std::string> viewerCandidates, hostCandidates;
  pair->viewer->onLocalCandidate([&](const std::string& json) {
    std::lock_guard lock(mu);
    viewerCandidates.push_back(json);
  });
  pair->host->onLocalCandidate([&](const std::string& json) {
    std::lock_guard lock(mu);
    hostCandidates.push_back(json);
  });
  auto offer = pair->viewer->createOffer();
  ASSERT_TRUE(offer.ok()) << offer.error();
  // Without trickle, the offer carries no candidates, so they can reach the host only through
  // addRemoteCandidate.
  ASSERT_EQ(offer->find("a=candidate"), std::string::npos);
  // The gathering handle is taken before setLocalDescription starts gathering, so its completion
  // cannot be missed.
  auto gathered = pair->viewer->gatheringComplete();
  ASSERT_TRUE(pair->viewer->setLocalDescription(SdpType::Offer, *offer).ok());
  ASSERT_TRUE(gathered->waitFor(10s));
  ASSERT_TRUE(waitFor([&] { std::lock_guard lock(mu); return !viewerCandidates.empty(); }));
  // The host receives candidates before it has any remote description. They must be held until the
  // description is set, not rejected.
  for (const auto& c : viewerCandidates) ASSERT_TRUE(pair->host->addRemoteCandidate(c).ok());
  ASSERT_TRUE(pair->host->setRemoteDescription(SdpType::Offer, *offer).ok());
  auto answer = pair->host->createAnswer();
  ASSERT_TRUE(answer.ok()) << answer.error();
  ASSERT_TRUE(pair->host->setLocalDescription(SdpType::Answer, *answer).ok());
  ASSERT_TRUE(pair->host->gatheringComplete()->waitFor(10s));
  ASSERT_TRUE(waitFor([&] { std::lock_guard lock(mu); return !hostCandidates.empty(); }));
  // The same holds in the other direction: the viewer receives the host's candidates before
  // setting the answer.
  for (const auto& c : hostCandidates) ASSERT_TRUE(pair->viewer->addRemoteCandidate(c).ok());
  // The candidate text is the standard dictionary.
  EXPECT_NE(hostCandidates[0].find(R"("candidate":"candidate:)"), std::string::npos) << hostCandidates[0];
  EXPECT_NE(hostCandidates[0].find(R"("sdpMid":"0")"), std::string::npos);
  EXPECT_NE(hostCandidates[0].find(R"("sdpMLineIndex":0)"), std::string::npos);
  EXPECT_NE(hostCandidates[0].find(R"("usernameFragment":")"), std::string::npos);
  ASSERT_TRUE(pair->viewer->setRemoteDescription(SdpType::Answer, *answer).ok());
  EXPECT_TRUE(pair->waitOpen());
  // The local description now lists the gathered candidates.
  auto local = pair->viewer->localDescription();
  ASSERT_TRUE(local.ok()) << local.error();
  EXPECT_NE(local->find("a=candidate"), std::string::npos);
  // Once connected, both a dictionary with only a bare candidate line and text that is not JSON
  // are refused.
  EXPECT_FALSE(pair->viewer->addRemoteCandidate(R"({"candidate":"candidate:1"})").ok());
  EXPECT_FALSE(pair->viewer->addRemoteCandidate("not json").ok());
  pair->close();
}

TEST(Rtc, BufferedAmountRisesUnderABurstAndFalls) {
  auto pair = connectedPair();
  ASSERT_TRUE(pair);
  Inbox inbox;
  inbox.attach(*pair->hostChannel("video"));
  const std::string chunk(16384, 'v');
  constexpr int kCount = 200;  // 3.2 MB at once, far more than the 256 KiB send buffer
  std::uint64_t peak = 0;
  for (int i = 0; i < kCount; ++i) {
    ASSERT_TRUE(pair->viewerVideo->sendBinary(chunk).ok());
    // Samples after every send, so peak records the high point while the loop is still queueing.
    peak = std::max(peak, pair->viewerVideo->bufferedAmount());
  }
  // More is held than the socket's send buffer takes: the rest waits in the
  // channel's queue (how much depends on how fast the peer drains meanwhile).
  EXPECT_GT(peak, 262144u);
  EXPECT_TRUE(waitFor([&] { return pair->viewerVideo->bufferedAmount() == 0; }));
  // Requires at least 180 of the 200 chunks (200 * 9 / 10) to be counted within the wait.
  EXPECT_TRUE(waitFor([&] { return inbox.size() >= kCount * 9 / 10; })) << inbox.size();
  pair->close();
}

TEST(Rtc, MessageHandlersMayCloseTheirChannelOrConnection) {
  // Closes from inside the host's message handler, first only the channel, then the whole host
  // connection.
  for (bool wholeConnection : {false, true}) {
    SCOPED_TRACE(wholeConnection);
    auto pair = connectedPair();
    ASSERT_TRUE(pair);
    auto host = pair->hostChannel("control");
    std::atomic<int> calls{0};
    // Weak pointers keep the stored handler from holding its own channel and connection alive,
    // which would form a reference cycle.
    host->onMessage([&, channel = std::weak_ptr<DataChannel>(host), pc = std::weak_ptr<PeerConnection>(pair->host)](
                        std::string, bool) {
      ++calls;
      if (!wholeConnection) {
        if (auto c = channel.lock()) c->close();
      } else if (auto p = pc.lock()) {
        p->close();
      }
    });
    // Results are ignored. The point is to have messages in flight when the handler closes.
    for (int i = 0; i < 20; ++i) (void)pair->viewerControl->sendText("m");
    ASSERT_TRUE(waitFor([&] { return calls.load() > 0; }));
    // The peer sees the close; by then all 20 messages reached the host.
    EXPECT_TRUE(waitFor([&] { return pair->viewerControl->readyState() == ChannelState::Closed; }));
    EXPECT_EQ(calls.load(), 1);  // nothing is delivered after the close
    EXPECT_EQ(host->readyState(), ChannelState::Closed);
    // The host connection counts as closed only in the case where the handler closed it.
    EXPECT_EQ(pair->host->closed(), wholeConnection);
    pair->close();
  }
}

TEST(Rtc, StateHandlerMayCloseItsConnection) {
  auto created = RtcPair::create();
  ASSERT_TRUE(created.ok()) << created.error();
  auto pair = *created;
  std::atomic<bool> closedIt{false};
  std::atomic<int> afterClose{0};
  // Closes its own connection on the first connected or completed state. Any state callback after
  // that is counted and must not happen.
  pair->host->onIceState([&, pc = std::weak_ptr<PeerConnection>(pair->host)](const std::string& state) {
    if (closedIt) {
      ++afterClose;
    } else if (state == "connected" || state == "completed") {
      if (auto p = pc.lock()) p->close();
      closedIt = true;
    }
  });
  // The channels arrive only after ICE connected: never delivered.
  pair->host->onDataChannel([&](std::shared_ptr<DataChannel>) { ++afterClose; });
  ASSERT_TRUE(pair->negotiate().ok());
  ASSERT_TRUE(waitFor([&] { return closedIt.load(); }));
  EXPECT_TRUE(pair->host->closed());
  // After the close, the state stays at the value it had, rather than moving on.
  EXPECT_EQ(pair->host->iceState(), "connected");
  // A closed connection refuses to create offers.
  EXPECT_FALSE(pair->host->createOffer().ok());
  EXPECT_EQ(afterClose.load(), 0);
  pair->close();
}

TEST(Rtc, RemoteChannelKeepsEarlyEventsUntilHandlersAreSet) {
  auto pair = connectedPair();
  ASSERT_TRUE(pair);
  auto host = pair->hostChannel("video");
  ASSERT_TRUE(host);  // open, handlers not yet set
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(pair->viewerVideo->sendText(std::to_string(i)).ok());
  // The control channel is another stream: its message arriving means the
  // video messages have almost surely arrived before any handler existed.
  std::promise<void> marker;
  pair->hostChannel("control")->onMessage([&](std::string, bool) { marker.set_value(); });
  ASSERT_TRUE(pair->viewerControl->sendText("marker").ok());
  // Blocks until the marker is handled, at most ten seconds, before any handler is set on the
  // video channel.
  ASSERT_EQ(marker.get_future().wait_for(10s), std::future_status::ready);

  std::atomic<bool> opened{false};
  // onOpen is set after the channel is already open and must still fire from the held event.
  host->onOpen([&] { opened = true; });
  Inbox inbox;
  inbox.attach(*host);
  EXPECT_TRUE(waitFor([&] { return opened.load(); }));
  // All five texts sent before any handler existed must be replayed to the first message handler,
  // in sending order.
  ASSERT_TRUE(waitFor([&] { return inbox.size() == 5; }));
  auto got = inbox.copy();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(got[i].first, std::to_string(i));
  pair->close();
}

using testing::freePort;

TEST(Rtc, RelayOnlyConnectionGoesThroughTurn) {
  testing::TempDir dir;
  const int port = freePort();
  testing::Process turn("/usr/bin/turnserver",
                        {"-n", "--no-cli", "--no-tls", "--no-dtls", "--listening-ip=127.0.0.1",
                         "--relay-ip=127.0.0.1", "--listening-port=" + std::to_string(port),
                         "--allow-loopback-peers", "--lt-cred-mech", "--user=norvane:turnsecret",
                         "--realm=norvane.test", "--log-file=stdout", "--userdb=" + dir.file("turndb"), "--pidfile=" + dir.file("turn.pid"),
                         "--min-port=40000", "--max-port=40999"});
  // Waits for this startup line as the sign the server is ready, and prints its output if the line
  // never appears.
  ASSERT_TRUE(turn.waitForOutput("Total General servers")) << turn.stdoutText() << turn.stderrText();

  PeerConnectionConfig config;
  config.iceServers.push_back({{"turn:127.0.0.1:" + std::to_string(port) + "?transport=udp"}, "norvane", "turnsecret"});
  // RelayOnly on both ends forces all traffic through the server. So the route must read TURN and
  // every local candidate must be of type relay.
  config.policy = TransportPolicy::RelayOnly;
  testing::LogCapture log;
  auto pair = connectedPair(config, config);
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->viewer->route().text(), "TURN");
  EXPECT_EQ(pair->host->route().text(), "TURN");
  auto report = pair->viewer->iceReport();
  ASSERT_TRUE(report.ok());
  for (const auto& c : report->candidates) {
    if (c.local) {
      EXPECT_EQ(c.type, "relay");
    }
  }
  Inbox inbox;
  inbox.attach(*pair->hostChannel("control"));
  ASSERT_TRUE(pair->viewerControl->sendText("through the relay").ok());
  ASSERT_TRUE(waitFor([&] { return inbox.size() == 1; }));
  pair->close();
  // The TURN password must not appear anywhere in the captured log.
  EXPECT_FALSE(log.contains("turnsecret"));
}

TEST(Rtc, IceFailureIsReportedWhenThePeerDisappears) {
  // Short timeouts and keep-alives let failure show up within seconds instead of the defaults.
  PeerConnectionConfig quick;
  quick.disconnectedTimeout = 1000ms;
  quick.failedTimeout = 3000ms;
  quick.keepAliveInterval = 500ms;
  auto pair = connectedPair(quick, quick);
  ASSERT_TRUE(pair);
  ASSERT_TRUE(waitFor([&] { return pair->sawState(true, "connected"); }));
  auto started = std::chrono::steady_clock::now();
  // Once the host closes, no keep-alive replies come back. The viewer must move on to failed
  // through its own timers.
  pair->host->close();  // the host vanishes
  EXPECT_TRUE(waitFor([&] { return pair->sawState(true, "failed"); }, 20s));
  auto took = std::chrono::steady_clock::now() - started;
  // Fifteen seconds is a loose bound over the three-second failed timeout, leaving room on slow
  // machines.
  EXPECT_LT(took, 15s);
  EXPECT_EQ(pair->viewer->iceState(), "failed");
  // Prints the elapsed time and the state sequence for inspection only; neither is asserted.
  std::printf("ICE failure noticed after %lld ms; states:", static_cast<long long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  for (const auto& s : pair->states(true)) std::printf(" %s", s.c_str());
  std::printf("\n");
  pair->close();
}

TEST(Rtc, InvalidConfigurationIsRefused) {
  PeerConnectionConfig config;
  config.disconnectedTimeout = 5000ms;
  config.failedTimeout = 1000ms;
  EXPECT_FALSE(PeerConnection::create(config).ok());
}

TEST(Rtc, StopStackClosesEverythingInOrderAndRefusesNewWork) {
  auto pair = connectedPair();
  ASSERT_TRUE(pair);
  std::atomic<int> afterStop{0};
  std::atomic<bool> stopped{false};
  auto host = pair->hostChannel("video");
  // Any message or close callback after stopStack has returned counts as a failure: shutdown must
  // deliver nothing late.
  host->onMessage([&](std::string, bool) {
    if (stopped) ++afterStop;
  });
  host->onClose([&] {
    if (stopped) ++afterStop;
  });
  // Keep traffic flowing while the stack shuts down.
  std::atomic<bool> sending{true};
  // Keeps the video channel busy so the stop happens with data in flight. Sends that fail after
  // the stop are ignored.
  std::thread sender([&] {
    while (sending) {
      (void)pair->viewerVideo->sendBinary(std::string(16384, 's'));
      std::this_thread::sleep_for(1ms);
    }
  });
  // Stops the stack on another thread so a hang shows up as a failed 20 second wait.
  auto done = std::async(std::launch::async, [&] {
    stopStack();
    stopped = true;
  });
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
  // The sender is stopped only after stopStack returns, so its sends race the whole shutdown.
  sending = false;
  sender.join();
  EXPECT_FALSE(stackRunning());
  EXPECT_TRUE(pair->viewer->closed());
  EXPECT_TRUE(pair->host->closed());
  EXPECT_EQ(pair->viewerVideo->readyState(), ChannelState::Closed);
  EXPECT_FALSE(pair->viewerVideo->sendText("late").ok());
  EXPECT_FALSE(pair->viewer->createOffer().ok());
  EXPECT_FALSE(PeerConnection::create({}).ok());
  // Once stopped, the stack cannot be started again in this process.
  EXPECT_FALSE(startStack().ok());
  EXPECT_EQ(afterStop.load(), 0);
  pair.reset();  // destroying the objects after the stack is harmless
}

}  // namespace
}  // namespace norvane::rtc
