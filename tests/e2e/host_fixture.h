// The host side of the end-to-end tests of viewer connections: the WebRTC
// stack on loopback, a real norvane-relay, the host's registration and relay
// handler in this process, and a recorded page.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/config.h"
#include "app/globals.h"
#include "app/host_agents.h"
#include "app/host_peers.h"
#include "app/host_registration.h"
#include "app/host_signal.h"
#include "app/host_state.h"
#include "app/locks.h"
#include "app/pages.h"
#include "app/paths.h"
#include "base/task.h"
#include "rtc/rtc.h"
#include "support/log_capture.h"
#include "support/recording_page.h"
#include "support/relay_process.h"
#include "support/tempdir.h"
#include "support/waitfor.h"
#include "test_viewer.h"

namespace norvane::app {


class hostStackEnvironment : public ::testing::Environment {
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
// The inline variable registers the environment during static initialisation in any binary that
// includes this header; gtest takes ownership of the object.
inline const auto* const kStackEnvironment = ::testing::AddGlobalTestEnvironment(new hostStackEnvironment);

inline size_t agentCount() {
  // Reads hostAgents under globalMu, the same lock the host code uses for that table.
  std::lock_guard lock(globalMu);
  return hostAgents.size();
}

inline std::shared_ptr<rtc::PeerConnection> hostPC(const std::string& agentID) {
  std::lock_guard lock(globalMu);
  auto it = hostAgents.find(agentID);
  // Null for an agent that is not in the table.
  return it == hostAgents.end() ? nullptr : it->second.pc;
}

// This process as a host registered with a real relay, its page recorded.
class HostFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    configFile = dir.file("norvane.json");
    saveMachineName("host-box");
    hostTimings = hostPeerTimings{};
    // Short host timings keep the tests fast: a 50 ms kick grace, and offers held for up to a
    // second while they wait for their announcement.
    hostTimings.kickGrace = std::chrono::milliseconds(50);
    hostTimings.offerHold = std::chrono::milliseconds(1000);
    std::lock_guard lock(globalMu);
    hostSession = testing::kCode;
    hostPassword = testing::kPassword;
    hostNextOfferRelayOnly = false;
  }
  // Teardown order: close agents, fire `stop` so the keep-alive loop returns, wait up to 10 s for
  // it, then detach the page and clear the shared host state for the next test.
  void TearDown() override {
    closeAllHostAgents();
    stop.fire();
    // Null when the test never called startHost.
    if (loopDone) {
      EXPECT_TRUE(loopDone->waitFor(std::chrono::seconds(10)));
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
    // Port 0 means the relay did not start, and the test stops here.
    ASSERT_NE(relay->port(), 0);
    const std::string url = "ws://127.0.0.1:" + std::to_string(relay->port()) + "/ws";
    // The keep-alive loop runs on a task of its own until `stop` fires in TearDown.
    loopDone = base::startTask("test-keepalive", [this, url] { relayKeepAlive(url, onHostSignal, {}, &stop); });
    // An "init" event on the recorded page is taken as the sign that the host is registered with
    // the relay.
    ASSERT_TRUE(testing::waitFor([&] { return !page->events("init").empty(); }));
  }

  // A viewer joined, offered, and connected with both channels.
  std::unique_ptr<testing::TestViewer> connectedViewer(const std::string& name = "viewer-pc",
                                              const std::string& session = "900-800-700-600-500",
                                              const testing::TestViewer::Options& options = {}) {
    auto viewer = std::make_unique<testing::TestViewer>();
    // EXPECT rather than ASSERT: gtest's ASSERT macros cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(viewer->join(relay->port(), name, session));
    auto offered = viewer->offer(options);
    EXPECT_TRUE(offered.ok()) << offered.error();
    EXPECT_TRUE(viewer->gotPing()) << log.text();
    return viewer;
  }

  testing::LogCapture log;
  testing::TempDir dir;
  std::unique_ptr<testing::RelayProcess> relay;
  // Registered as browser connection "test-page" while the members are being built, before SetUp
  // runs; TearDown removes it.
  std::shared_ptr<testing::RecordingPage> page = [] {
    auto p = std::make_shared<testing::RecordingPage>();
    addBrowserConn("test-page", p);
    return p;
  }();
  base::OneShot stop;
  std::shared_ptr<base::OneShot> loopDone;
};

}  // namespace norvane::app
