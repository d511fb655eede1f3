// The host's picture stream, end to end: this process is a host on its own
// Xvfb showing a known picture, viewers connect through a real relay over
// WebRTC on loopback, put the chunked JPEG frames back together and decode
// them.
#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>


#include "app/host_stream.h"
#include "app/stream_state.h"
#include "frames/byte_order.h"
#include "frames/frame_format.h"
#include "host_fixture.h"
#include "support/process.h"
#include "x11_painter.h"

namespace norvane::app {
namespace {

using namespace std::chrono_literals;
using testing::waitFor;

// The test X server's screen.
constexpr int kW = 1920;
constexpr int kH = 1080;

// One expected colour, with int channels so that the differences in errorAgainstQuadrants can go
// negative before std::abs.
struct Rgb {
  int r, g, b;
};
// Indexed as row half times two plus column half: 0 top-left, 1 top-right, 2 bottom-left, 3
// bottom-right. Both paintQuadrants and errorAgainstQuadrants rely on this order.
constexpr Rgb kQuadrants[4] = {{230, 40, 40}, {40, 200, 60}, {40, 60, 220}, {0x12, 0x34, 0x56}};

// Fills the screen with four 960x540 rectangles, one per entry of kQuadrants.
void paintQuadrants(testing::X11Painter& painter) {
  for (int q = 0; q < 4; ++q) {
    // q % 2 picks the column and q / 2 the row; for q = 3 the rectangle starts at x = 960, y =
    // 540.
    const int x = (q % 2) * kW / 2, y = (q / 2) * kH / 2;
    painter.fill(x, y, kW / 2, kH / 2, static_cast<std::uint8_t>(kQuadrants[q].r),
                 static_cast<std::uint8_t>(kQuadrants[q].g), static_cast<std::uint8_t>(kQuadrants[q].b));
  }
}

// Mean absolute difference per channel between a JPEG frame message
// (kind 1) and the painted quadrants; -1 when it does not decode or has
// another size.
double errorAgainstQuadrants(const std::vector<std::uint8_t>& frame) {
  // A message no longer than its header has no JPEG bytes after it, so there is nothing to decode.
  if (frame.size() <= protocol::kJpegFrameHeader) return -1;
  const std::uint8_t* jpeg = frame.data() + protocol::kJpegFrameHeader;
  const unsigned long size = frame.size() - protocol::kJpegFrameHeader;
  // The handle is created before any check and destroyed on every path at the end, so the early
  // size and decode failures do not leak it.
  tjhandle d = tjInitDecompress();
  int w = 0, h = 0, subsamp = 0, colorspace = 0;
  double result = -1;
  // Both the header parse and the exact 1920x1080 size must hold; otherwise result stays -1, which
  // the callers treat as failure.
  if (tjDecompressHeader3(d, jpeg, size, &w, &h, &subsamp, &colorspace) == 0 && w == kW && h == kH) {
    std::vector<std::uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    // Pitch 0 lets TurboJPEG use w * 3 bytes per row, which matches the tightly packed rgb buffer.
    if (tjDecompress2(d, jpeg, size, rgb.data(), w, 0, h, TJPF_RGB, 0) == 0) {
      double sum = 0;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          // Picks the same index as kQuadrants uses; for pixel (1000, 600), y >= 540 gives 2 and x
          // >= 960 gives 1, so quadrant 3.
          const Rgb e = kQuadrants[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)];
          const std::uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
          // The uint8_t and int operands are promoted to int, so a channel below its expected
          // value gives a negative difference that std::abs folds back.
          sum += std::abs(p[0] - e.r) + std::abs(p[1] - e.g) + std::abs(p[2] - e.b);
        }
      }
      // Divides by every channel sample, giving a mean from 0 to 255 per channel rather than per
      // pixel.
      result = sum / (static_cast<double>(w) * h * 3);
    }
  }
  tjDestroy(d);
  return result;
}

// Reads the host's send backlog for one viewer under globalMu. It returns 0 both for an unknown
// agent and for one without a video data channel.
std::uint64_t hostBuffered(const std::string& agentID) {
  std::lock_guard lock(globalMu);
  auto it = hostAgents.find(agentID);
  return it == hostAgents.end() || !it->second.videoDC ? 0 : it->second.videoDC->bufferedAmount();
}

// The fixture paints the quadrant picture after the base SetUp, so every test starts from the
// known screen.
class HostStream : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    paintQuadrants(painter);
  }
  void TearDown() override {
    HostFixture::TearDown();
    // Every test ends with no streaming task left behind.
    EXPECT_TRUE(waitFor([] { return hostCaptureRunning.load() == 0; }, 5s)) << log.text();
  }
  testing::X11Painter painter;
};

TEST_F(HostStream, ViewerReceivesTheScreenAsJpegPictures) {
  startHost();
  auto viewer = connectedViewer();
  // Waits for three pictures rather than one, so the picture checked below comes from the running
  // loop.
  ASSERT_TRUE(viewer->waitForPictures(3)) << log.text();
  auto picture = viewer->lastPicture();
  ASSERT_TRUE(picture.has_value());
  const double error = errorAgainstQuadrants(*picture);
  EXPECT_GE(error, 0);
  // Below 3.0 per channel leaves room for JPEG loss but not for a wrong or shifted picture. A
  // result of -1 (no decode or wrong size) is caught by the line above.
  EXPECT_LT(error, 3.0);

  // Announced twice (the H.264 attempt, then the JPEG loop), with the size
  // and the capture method.
  auto infos = viewer->controlMessages("screen_info");
  // Exactly two announcements are expected: one from the H.264 attempt and one from the JPEG loop.
  ASSERT_EQ(infos.size(), 2u);
  for (const auto& info : infos) {
    EXPECT_EQ(info["width"], kW);
    EXPECT_EQ(info["height"], kH);
    EXPECT_TRUE(info["capture_method"].is_string());
  }
  EXPECT_FALSE(viewer->controlMessages("cursor").empty());
  auto modes = page->events("stream_mode");
  ASSERT_FALSE(modes.empty());
  // An encode size equal to the source size means the JPEG stream is not downscaled.
  EXPECT_EQ(modes.back(), (base::Json{{"type", "stream_mode"}, {"mode", "jpeg"}, {"src_width", kW}, {"src_height", kH},
                                      {"encode_width", kW}, {"encode_height", kH}}));
  // Both log lines are required, which proves the JPEG mode came from the fallback path.
  EXPECT_TRUE(log.contains("screenCaptureH264Multi: H264 init failed"));
  EXPECT_TRUE(log.contains("falling back to JPEG multi"));
}

TEST_F(HostStream, ChangesOnTheScreenReachTheViewer) {
  startHost();
  auto viewer = connectedViewer();
  ASSERT_TRUE(viewer->waitForPictures(1)) << log.text();
  // For this colour the mean error works out to about 159.5: the quadrant sums 440, 450, 430 and
  // 594 average 478.5, divided by 3. That is well above the 100 threshold.
  painter.fill(0, 0, kW, kH, 250, 250, 250);
  EXPECT_TRUE(waitFor(
      [&] {
        auto p = viewer->lastPicture();
        // lastPicture can still be a picture taken before the repaint, so the loop waits until one
        // shows the new colour.
        return p && errorAgainstQuadrants(*p) > 100;
      },
      5s));
}

TEST_F(HostStream, NewScreenSizeRestartsTheStreamWithTheNewSize) {
  startHost();
  auto viewer = connectedViewer();
  ASSERT_TRUE(viewer->waitForPictures(1)) << log.text();
  // Shrinks the test X server's framebuffer, which the capture loop should notice as a size
  // change.
  testing::Process xrandr("/usr/bin/xrandr", {"--fb", "1280x720"});
  (void)xrandr.wait();
  // At least four announcements: the two from the first start plus two after the restart at the
  // new size.
  ASSERT_TRUE(waitFor([&] { return viewer->controlMessages("screen_info").size() >= 4; }, 5s)) << log.text();
  EXPECT_EQ(viewer->controlMessages("screen_info").back()["width"], 1280);
  // The repaint gives the new, smaller screen content that a fresh capture can show.
  painter.fill(0, 0, 640, 720, 230, 40, 40);
  painter.fill(640, 0, 640, 720, 40, 200, 60);
  EXPECT_TRUE(waitFor(
      [&] {
        auto p = viewer->lastPicture();
        // Bytes 1 to 4 of a frame message hold width and height as big-endian 16-bit values after
        // the kind byte. The loop waits for 1280 and 720.
        return p && protocol::getBE16(p->data() + 1) == 1280 && protocol::getBE16(p->data() + 3) == 720;
      },
      5s));
  EXPECT_TRUE(log.contains("screenCaptureMulti: screen size changed 1920x1080 -> 1280x720"));
}

TEST_F(HostStream, SecondViewerJoinsTheRunningStreamAndTheLastToLeaveStopsIt) {
  startHost();
  auto first = connectedViewer("first-pc", "900-800-700-600-501");
  ASSERT_TRUE(first->waitForPictures(1)) << log.text();
  auto second = connectedViewer("second-pc", "900-800-700-600-502");
  ASSERT_TRUE(second->waitForPictures(3)) << log.text();
  // A second join must not start another loop; it only asks the running loop for a keyframe. The
  // count of one below checks this.
  EXPECT_TRUE(log.contains("startCaptureIfNeeded: capture already running, triggering keyframe"));
  EXPECT_EQ(log.count("startCaptureIfNeeded: starting capture loop"), 1);
  const size_t before = first->pictureCount();
  // The first viewer keeps getting pictures after the second one joins.
  EXPECT_TRUE(first->waitForPictures(before + 3));

  first->send(protocol::MsgLeave);
  // The leave is seen once the host's agent count falls to one.
  ASSERT_TRUE(waitFor([] { return agentCount() == 1; }));
  const size_t secondBefore = second->pictureCount();
  EXPECT_TRUE(second->waitForPictures(secondBefore + 3)) << "the remaining viewer keeps receiving";
  // One remaining viewer keeps the single capture loop alive.
  EXPECT_EQ(hostCaptureRunning.load(), 1);

  second->send(protocol::MsgLeave);
  EXPECT_TRUE(waitFor([] { return hostCaptureRunning.load() == 0; }, 5s)) << log.text();
  // Only the last departure stops the loop, as the log line confirms.
  EXPECT_TRUE(log.contains("screenCaptureMulti: no agents, stopping"));
}

// A viewer in a process of its own, so that it can be frozen (SIGSTOP) with
// its connection open: then nothing the host sends it is acknowledged, as
// with a viewer behind a saturated link. Run by the congestion test only.
TEST(HostStreamChild, DISABLED_ViewerThatGetsFrozen) {
  // The parent test passes the relay's port through the environment, because this child runs in
  // its own process.
  const char* port = std::getenv("NORVANE_TEST_RELAY_PORT");
  ASSERT_NE(port, nullptr);
  testing::TestViewer viewer;
  ASSERT_TRUE(viewer.join(static_cast<uint16_t>(std::atoi(port)), "stuck-pc", "900-800-700-600-503"));
  ASSERT_TRUE(viewer.offer().ok());
  ASSERT_TRUE(viewer.waitForPictures(1));
  // The marker carries the agent id that the parent parses. The flush makes it reach the parent
  // before the long sleep.
  std::printf("VIEWER-READY %s\n", viewer.agentId().c_str());
  std::fflush(stdout);
  // Keeps the connection open while the parent freezes this process with SIGSTOP and later kills
  // it.
  std::this_thread::sleep_for(60s);
}

TEST_F(HostStream, CongestedViewerIsSkippedWhileTheOtherKeepsReceiving) {
  startHost();
  // Runs this same test binary again, selecting only the disabled child test.
  testing::Process stuck("/proc/self/exe",
                         {"--gtest_filter=HostStreamChild.DISABLED_ViewerThatGetsFrozen",
                          "--gtest_also_run_disabled_tests"},
                         {{"NORVANE_TEST_RELAY_PORT", std::to_string(relay->port())}});
  ASSERT_TRUE(stuck.waitForOutput("VIEWER-READY", 20s)) << stuck.stdoutText() << log.text();
  const std::string out = stuck.stdoutText();
  // 13 is the length of "VIEWER-READY " including its space, so at points at the first character
  // of the agent id.
  const size_t at = out.find("VIEWER-READY ") + 13;
  const std::string stuckID = out.substr(at, out.find('\n', at) - at);
  auto healthy = connectedViewer("healthy-pc", "900-800-700-600-504");
  ASSERT_TRUE(healthy->waitForPictures(1)) << log.text();
  // A busy picture makes large pictures, so the backlog grows quickly.
  for (int y = 0; y < kH; y += 8) {
    for (int x = 0; x < kW; x += 8) {
      // Varying 8x8 blocks compress badly; the casts wrap the values, e.g. x = 16, y = 8 gives r =
      // 120, g = 24, b = 24.
      painter.fill(x, y, 8, 8, static_cast<std::uint8_t>(x * 7 + y), static_cast<std::uint8_t>(y * 3),
                   static_cast<std::uint8_t>(x ^ y));
    }
  }
  // While the child is stopped, nothing it was sent is acknowledged, so the host's buffered amount
  // for it can only grow.
  stuck.signal(SIGSTOP);
  // Waits until the stuck viewer's backlog passes the congestion limit, the point at which the
  // host should stop queueing pictures for it.
  ASSERT_TRUE(waitFor([&] { return hostBuffered(stuckID) > kJpegCongestionLimit; }, 15s))
      << "buffered " << hostBuffered(stuckID);
  const std::uint64_t held = hostBuffered(stuckID);
  const size_t before = healthy->pictureCount();
  EXPECT_TRUE(healthy->waitForPictures(before + 10, 10s));
  // An unchanged backlog across ten pictures to the healthy viewer shows the host skipped the
  // stuck one rather than queueing more.
  EXPECT_EQ(hostBuffered(stuckID), held) << "nothing more was queued for the stuck viewer";
  // SIGKILL works on a stopped process, so the child ends without needing SIGCONT.
  stuck.signal(SIGKILL);
}

}  // namespace
}  // namespace norvane::app
