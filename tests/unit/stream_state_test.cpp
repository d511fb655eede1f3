// Which viewers get a picture when some of them are behind, and the stream
// description as the host's page and viewers see it.
#include <gtest/gtest.h>

#include <mutex>

#include "app/locks.h"
#include "app/stream_state.h"

namespace norvane::app {
namespace {

// The per-viewer buffered-bytes limit, 512 × 1024.
constexpr std::uint64_t kLimit = 524288;

// A viewer is sent a frame when its buffered count is at most the limit. A grab happens only if
// some viewer is strictly below it. For example, {kLimit, 600000} gives no grab because neither
// viewer is below 524288. No viewers also means no grab.
TEST(JpegSendPlan, CongestedViewersAreLeftOutAndAllCongestedSkipsTheGrab) {
  struct Case {
    std::vector<std::uint64_t> buffered;
    bool grab;
    std::vector<bool> send;
  } cases[] = {
      {{600000, 0}, true, {false, true}},
      {{kLimit, kLimit}, false, {true, true}},
      {{kLimit, 600000}, false, {true, false}},
      {{kLimit, 0}, true, {true, true}},  // the per-viewer test is "more than"
      {{0}, true, {true}},
      {{kLimit + 1}, false, {false}},
      {{}, false, {}},
  };
  for (const auto& c : cases) {
    const jpegSendPlan plan = planJpegSends(c.buffered, kLimit);
    EXPECT_EQ(plan.grab, c.grab) << ::testing::PrintToString(c.buffered);
    // The send list is meaningful only when a grab happens, so it is not compared otherwise.
    if (plan.grab) {
      EXPECT_EQ(plan.send, c.send) << ::testing::PrintToString(c.buffered);
    }
  }
}

TEST(StreamDescription, StreamModeCarriesOnlyWhatIsKnown) {
  // Writes the globals under globalMu, the same lock the stream description is built under.
  auto set = [](std::string mode, int sw, int sh, int ew, int eh, int bitrate, int fps) {
    std::lock_guard lock(globalMu);
    currentStreamMode = std::move(mode);
    streamSrcW = sw;
    streamSrcH = sh;
    streamEncW = ew;
    streamEncH = eh;
    streamBitrate = bitrate;
    streamFPS = fps;
  };
  set("", 1920, 1080, 0, 0, 0, 0);
  // An empty mode means no stream is known, so no message is built. Zero encode, bitrate and fps
  // values are left out.
  EXPECT_FALSE(currentStreamModeMessage().has_value());

  set("jpeg", 1920, 1080, 0, 0, 0, 0);
  EXPECT_EQ(currentStreamModeMessage()->dump(),
            R"({"type":"stream_mode","mode":"jpeg","src_width":1920,"src_height":1080})");

  set("h264", 1920, 1080, 1280, 720, 10000000, 20);
  EXPECT_EQ(currentStreamModeMessage()->dump(),
            R"({"type":"stream_mode","mode":"h264","src_width":1920,"src_height":1080,"encode_width":1280,)"
            R"("encode_height":720,"bitrate":10000000,"fps":20})");
  set("", 0, 0, 0, 0, 0, 0);
}

}  // namespace
}  // namespace norvane::app
