// The parts of the WebRTC layer that need no WebRTC: candidate text, the
// message-size rule, log cleaning and the executor.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "rtc/candidate.h"
#include "rtc/executor.h"
#include "rtc/redact.h"
#include "support/waitfor.h"

namespace norvane::rtc {
namespace {

// Tests the WebRTC helpers that work on plain text: ICE candidates to and from their JSON
// dictionary, the data-channel message limit read from a remote SDP, masking secrets in log text,
// and the task executor. The text tests are table-driven; the executor test posts tasks from the
// test thread and then checks the order in which they ran.
TEST(RtcCandidate, EncodesTheStandardDictionaryAndDecodesItBack) {
  CandidateFields in{"candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host", "0", 0, "abcd"};
  // Keys are written in the standard order candidate, sdpMid, sdpMLineIndex, usernameFragment.
  std::string json = encodeCandidate(in);
  EXPECT_EQ(json, R"({"candidate":"candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host","sdpMid":"0",)"
                  R"("sdpMLineIndex":0,"usernameFragment":"abcd"})");
  // Decoding the encoded text gives back every field.
  auto out = decodeCandidate(json);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->candidate, in.candidate);
  EXPECT_EQ(out->sdpMid, "0");
  EXPECT_EQ(out->sdpMLineIndex, 0);
  EXPECT_EQ(out->usernameFragment, "abcd");
}

TEST(RtcCandidate, RefusesMalformedOrOversizedInput) {
  // A 5000-character candidate, used below to go over the decoder's size limit.
  const std::string longText(5000, 'a');
  struct Case {
    std::string json;
    bool ok;
  } cases[] = {
      {R"({"candidate":"candidate:x","sdpMid":"0"})", true},
      {R"({"candidate":"candidate:x","sdpMLineIndex":1.9})", true},
      {R"({"candidate":"","sdpMid":"0"})", true},  // end of candidates
      {R"({"candidate":"candidate:x"})", false},  // neither mid nor index
      {R"({"candidate":5,"sdpMid":"0"})", false},
      {R"({"sdpMid":"0"})", false},
      {R"({"candidate":"c","sdpMLineIndex":-1})", false},
      {R"({"candidate":"c","sdpMLineIndex":1e300})", false},
      {R"(["candidate"])", false},
      {"not json", false},
      {R"({"candidate":")" + longText + R"(","sdpMid":"0"})", false},
  };
  // Either sdpMid or sdpMLineIndex is enough and a fractional index is accepted; a negative or
  // 1e300 index, a non-string or missing candidate, an array and plain text are refused.
  for (const auto& c : cases) {
    // Only the first 80 characters are printed, so the 5000-character case stays readable.
    EXPECT_EQ(decodeCandidate(c.json).ok(), c.ok) << c.json.substr(0, 80);
  }
  // A fractional index is truncated: 1.9 becomes 1.
  EXPECT_EQ(decodeCandidate(R"({"candidate":"candidate:x","sdpMLineIndex":1.9})")->sdpMLineIndex, 1);
}

TEST(RtcCandidate, MessageLimitFollowsTheRemoteDescription) {
  struct Case {
    const char* sdp;
    std::size_t limit;
  } cases[] = {
      {"v=0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n", 65536},
      {"v=0\r\na=sctp-port:5000\r\na=max-message-size:262144\r\n", 262144},
      {"v=0\r\na=max-message-size:1073741823\r\n", 262144},
      {"v=0\r\na=max-message-size:100000\r\n", 100000},
      {"v=0\r\na=max-message-size:0\r\n", 262144},
      {"v=0\r\na=max-message-size:\r\n", 65536},
      {"v=0\r\nxa=max-message-size:1000\r\n", 65536},
      {"v=0\r\na=max-message-size:99999999999999999999\r\n", 262144},
  };
  // No attribute, an empty value, or a line that does not start with a=max-message-size gives
  // 65536; a value is used up to 262144 and capped there, so 1073741823 and a number too big for
  // any integer both give 262144, and so does 0, which SDP reads as no limit.
  for (const auto& c : cases) EXPECT_EQ(maxMessageSizeFromSdp(c.sdp), c.limit) << c.sdp;
}

TEST(RtcRedact, HidesPasswordsAndCredentials) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a=ice-pwd:Zx8vQk2P9s0aa\r\n", "a=ice-pwd:***\r\n"},
      {"ice_pwd=secret other", "ice_pwd=*** other"},
      {R"({"username":"u","credential":"hunter2"})", R"({"username":"u","credential":"***"})"},
      {"turn password: hunter2, next", "turn password: ***, next"},
      {"Credentials=abc", "Credentials=***"},
      {"no secrets here", "no secrets here"},
      {"password", "password"},
  };
  // The value after ice-pwd, ice_pwd, credential, password or Credentials, joined by a colon or =,
  // becomes *** and the following text survives; the key alone, with no value, stays as it is.
  for (const auto& c : cases) EXPECT_EQ(redactSecrets(c.in), c.out) << c.in;
}

TEST(RtcExecutor, RunsTasksInOrderSurvivesPanicsAndStopsFromItsOwnThread) {
  auto executor = Executor::start("test executor");
  // Tasks append on the executor thread; the mutex guards order for the final read on the test
  // thread.
  std::mutex mu;
  std::vector<int> order;
  for (int i = 0; i < 100; ++i) {
    // A throwing task sits before task 50; the rest must still run after it.
    if (i == 50) executor->post([] { throw std::runtime_error("handler failed"); });
    executor->post([&, i] {
      std::lock_guard lock(mu);
      order.push_back(i);
    });
  }
  std::atomic<bool> stoppedInside{false};
  // stop called from a task on the executor's own thread must return, so the task can go on and
  // set stoppedInside.
  executor->post([&] {
    EXPECT_TRUE(executor->onThisThread());
    executor->stop();
    stoppedInside = true;
  });
  // Waiting here makes the next post happen after stop.
  ASSERT_TRUE(testing::waitFor([&] { return stoppedInside.load(); }));
  executor->post([&] {
    std::lock_guard lock(mu);
    order.push_back(-1);  // after stop: dropped
  });
  // Waits up to 5 seconds for the executor threads to end.
  EXPECT_TRUE(Executor::waitAllEnded(std::chrono::seconds(5)));
  std::lock_guard lock(mu);
  // Exactly 100 entries in post order: the throw skipped nothing and the task posted after stop
  // never ran.
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  // The test thread is never the executor's thread.
  EXPECT_FALSE(executor->onThisThread());
}

}  // namespace
}  // namespace norvane::rtc
