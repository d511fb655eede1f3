// The page's commands for the active session's host, as a table: what reaches
// the host on the control channel (a real WebRTC pair on loopback), what the
// page gets back, and what happens without a channel.
#include <gtest/gtest.h>

#include <mutex>

#include "app/agent_sessions.h"
#include "app/host_agents.h"
#include "app/locks.h"
#include "app/pages.h"
#include "app/remote_commands.h"
#include "app/ui_commands.h"
#include "rtc/rtc.h"
#include "support/log_capture.h"
#include "support/recording_page.h"
#include "support/rtcpair.h"
#include "support/waitfor.h"

namespace norvane::app {
namespace {

using namespace std::chrono_literals;
using testing::waitFor;

// Feeds JSON commands to handleUICommand as a browser page would. It then watches three things:
// what the host end of a real loopback WebRTC pair receives on its control channel, what the
// asking page gets back, and what is logged. A global environment starts the RTC stack limited to
// loopback and registers the remote commands once, before the tests run. Each fixture builds a
// fresh connected pair and records host-side control messages under its own mutex. It also adds a
// second page that must hear nothing unless a command broadcasts. Tests pick whether a channel
// exists by swapping the shared agentCtrlDC under globalMu, and TearDown clears it before closing
// the pair.
class StackEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    rtc::StackOptions options;
    options.loopbackOnly = true;
    ASSERT_TRUE(rtc::startStack(options).ok());
    registerRemoteCommands();
  }
  void TearDown() override { rtc::stopStack(); }
};
// Registering at static initialisation makes SetUp run before the first test and TearDown after
// the last. gtest takes ownership of the object.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new StackEnvironment);

class RemoteCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = testing::RtcPair::create();
    ASSERT_TRUE(created.ok()) << created.error();
    pair = *created;
    ASSERT_TRUE(pair->negotiate().ok());
    ASSERT_TRUE(pair->waitOpen());
    // The host side's control channel appears some time after the pair opens, so the handler can
    // only be attached once it exists.
    ASSERT_TRUE(waitFor([&] { return pair->hostChannel("control") != nullptr; }));
    // This callback runs on a stack thread, so it shares mu with hostGot.
    pair->hostChannel("control")->onMessage([this](std::string data, bool) {
      std::lock_guard lock(mu);
      atHost.push_back(std::move(data));
    });
    // This second page lets tests check that replies go only to the asker, and that some commands
    // reach other pages instead.
    addBrowserConn("other-page", otherPage);
  }
  void TearDown() override {
    // Clearing the shared channel first keeps any later command from reaching this pair after it
    // is closed.
    setControlChannel(nullptr);
    removeBrowserConn("other-page");
    pair->close();
  }
  // Also resets clipboardEnabled to true, so the clipboard cases start from a known state: the
  // first toggle sends false and the second sends true.
  static void setControlChannel(std::shared_ptr<rtc::DataChannel> dc) {
    std::lock_guard lock(globalMu);
    agentCtrlDC = std::move(dc);
    clipboardEnabled = true;
  }
  // Returns a copy so callers can compare without holding mu while the stack thread appends.
  std::vector<std::string> hostGot() {
    std::lock_guard lock(mu);
    return atHost;
  }

  std::shared_ptr<testing::RtcPair> pair;
  std::mutex mu;
  std::vector<std::string> atHost;
  testing::LogCapture log;
  std::shared_ptr<testing::RecordingPage> otherPage = std::make_shared<testing::RecordingPage>();
};

TEST_F(RemoteCommands, CommandsReachTheHostAsTheyShould) {
  setControlChannel(pair->viewerControl);
  // Besides input passed through byte for byte, the table covers three other behaviours.
  // ctrl_alt_del is rebuilt without its extra member. request_jpeg and request_keyframe are
  // renamed for the host. toggle_clipboard is translated and also answered to the asker.
  struct Case {
    std::string command;
    std::string atHost;  // "" = nothing
    std::string reply;   // to the asking page; "" = none
  } cases[] = {
      // Input goes as the page wrote it, member order and spacing included.
      {R"({"type":"mouse_move","x":960,  "y":540})", R"({"type":"mouse_move","x":960,  "y":540})", ""},
      {R"({"type":"mouse_down","button":0})", R"({"type":"mouse_down","button":0})", ""},
      {R"({"type":"mouse_up","button":2})", R"({"type":"mouse_up","button":2})", ""},
      {R"({"type":"mouse_dblclick","button":0})", R"({"type":"mouse_dblclick","button":0})", ""},
      {R"({"type":"mouse_wheel","delta":-120})", R"({"type":"mouse_wheel","delta":-120})", ""},
      {R"({"type":"key_down","key":65,"scan":30,"code":"KeyA"})", R"({"type":"key_down","key":65,"scan":30,"code":"KeyA"})", ""},
      {R"({"type":"key_up","key":65,"scan":30,"code":"KeyA"})", R"({"type":"key_up","key":65,"scan":30,"code":"KeyA"})", ""},
      {R"({"type":"select_monitor","monitor":1})", R"({"type":"select_monitor","monitor":1})", ""},
      {R"({"type":"switch_layout"})", R"({"type":"switch_layout"})", ""},
      {R"({"type":"viewport","width":1280,"height":720})", R"({"type":"viewport","width":1280,"height":720})", ""},
      {R"({"type":"ctrl_alt_del","extra":1})", R"({"type":"ctrl_alt_del"})", ""},
      {R"({"type":"take_screenshot"})", R"({"type":"take_screenshot"})", ""},
      {R"({"type":"request_jpeg"})", R"({"type":"switch_to_jpeg"})", ""},
      {R"({"type":"request_keyframe"})", R"({"type":"force_keyframe"})", ""},
      {R"({"type":"toggle_clipboard"})", R"({"type":"clipboard_enable","enabled":false})",
       R"({"type":"clipboard_state","enabled":false})"},
      {R"({"type":"toggle_clipboard"})", R"({"type":"clipboard_enable","enabled":true})",
       R"({"type":"clipboard_state","enabled":true})"},
  };
  // Each command must add exactly one host message. Waiting for the count ties back() to that
  // command, and a fresh asker per case isolates its replies.
  for (const auto& c : cases) {
    testing::RecordingPage asker;
    const size_t before = hostGot().size();
    handleUICommand(asker, c.command);
    ASSERT_TRUE(waitFor([&] { return hostGot().size() == before + 1; }, 5s)) << c.command;
    EXPECT_EQ(hostGot().back(), c.atHost) << c.command;
    const auto replies = asker.texts();
    if (c.reply.empty()) {
      EXPECT_TRUE(replies.empty()) << c.command;
    } else {
      EXPECT_EQ(replies, std::vector<std::string>{c.reply}) << c.command;
    }
  }
  // These lines show that each forwarding path ran its own logging branch, not merely that bytes
  // arrived.
  EXPECT_TRUE(log.contains("[INPUT-AGENT] ctrl_alt_del forwarded to host"));
  EXPECT_TRUE(log.contains("Agent: browser requests JPEG fallback (VideoDecoder unavailable)"));
  EXPECT_TRUE(log.contains("clipboard: sent clipboard_enable=false to host"));
  EXPECT_TRUE(otherPage->texts().empty()) << "nothing is broadcast";
}

TEST_F(RemoteCommands, WithoutAChannelRequestsAreDroppedAndCounted) {
  setControlChannel(nullptr);
  testing::RecordingPage asker;
  // Without a channel, a screenshot request still produces screenshot_ready. It goes to the other
  // page, and the asker's replies below show the asker gets nothing from it.
  handleUICommand(asker, R"({"type":"take_screenshot"})");
  EXPECT_EQ(otherPage->texts(), std::vector<std::string>{R"({"type":"screenshot_ready"})"});
  handleUICommand(asker, R"({"type":"ctrl_alt_del"})");
  EXPECT_TRUE(log.contains("[INPUT-AGENT] ctrl_alt_del dropped (no DC)"));
  handleUICommand(asker, R"({"type":"request_keyframe"})");
  EXPECT_TRUE(log.contains("[KEYFRAME-REQ] agentCtrlDC is nil, cannot send force_keyframe"));
  // The toggle still flips local state and answers the asker with no host present. It reports
  // false because setControlChannel just set it to true.
  handleUICommand(asker, R"({"type":"toggle_clipboard"})");
  EXPECT_EQ(asker.texts(), std::vector<std::string>{R"({"type":"clipboard_state","enabled":false})"});

  // Input drops are counted; the 1st to 5th and every 100th are logged.
  const int start = inputDropCount.load();
  for (int i = 0; i < 200; ++i) handleUICommand(asker, R"({"type":"mouse_move","x":1,"y":2})");
  EXPECT_EQ(inputDropCount.load(), start + 200);
  int expectedLines = 0;
  // inbox counters are process-wide, so the logging rule is replayed over their absolute values.
  // For example, with start 3, drops 4, 5, 100 and 200 are logged, four lines in all.
  for (int n = start + 1; n <= start + 200; ++n) expectedLines += (n <= 5 || n % 100 == 0) ? 1 : 0;
  EXPECT_EQ(log.count("[INPUT-AGENT] DROPPED mouse_move (dc=nil=true state=0 drops="), expectedLines);
  // Dropped input must not reach the host by any other route.
  EXPECT_TRUE(hostGot().empty());
}

// With no session channel, viewport falls back to a host agent's channel. On the first try none is
// registered, so the command goes nowhere.
TEST_F(RemoteCommands, ViewportWithoutASessionGoesToTheFirstViewerOfThisHost) {
  setControlChannel(nullptr);
  testing::RecordingPage asker;
  handleUICommand(asker, R"({"type":"viewport","width":800,"height":600})");
  EXPECT_TRUE(hostGot().empty()) << "nobody to tell";

  {
    std::lock_guard lock(globalMu);
    // Registers viewer-1 under globalMu with the pair's viewer control channel, standing in for a
    // connected viewer of this host.
    hostAgents["viewer-1"].ctrlDC = pair->viewerControl;
  }
  handleUICommand(asker, R"({"type":"viewport","width":800,"height":600})");
  EXPECT_TRUE(waitFor([&] { return hostGot().size() == 1; }));
  EXPECT_EQ(hostGot(), std::vector<std::string>{R"({"type":"viewport","width":800,"height":600})"});
  EXPECT_TRUE(asker.texts().empty());
  // hostAgents is global, so it is emptied here to leave no agent behind for later tests.
  std::lock_guard lock(globalMu);
  hostAgents.clear();
}

}  // namespace
}  // namespace norvane::app
