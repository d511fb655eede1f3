/*
 * Unit tests for the base library: lenient typed JSON readers and writers, a parse that never
 * throws, a dump that repairs invalid UTF-8, base64, quoting and decoding helpers, guarded tasks,
 * and the OneShot signal.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/json.h"
#include "base/task.h"
#include "base/text.h"
#include "support/log_capture.h"

namespace norvane::base {
namespace {

TEST(Json, GenericReadersTruncateClampAndTreatWrongTypesAsEmpty) {
  Json m = parseJson(R"({"i": 7.9, "neg": -7.9, "huge": 1e300, "tiny": -1e300, "s": "x", "b": true,
                         "sn": "5", "bn": 1, "nul": null})").value();
  // getInt truncates toward zero and clamps to the target type. 7.9 gives 7; -7.9 gives -7, but 0
  // for uint8_t. 1e300 gives each type's maximum, 255 for uint8_t. Strings, null and missing keys
  // all read as 0.
  struct Case {
    const char* key;
    int64_t asInt64;
    int32_t asInt32;
    uint8_t asU8;
  } cases[] = {
      {"i", 7, 7, 7},
      {"neg", -7, -7, 0},
      {"huge", INT64_MAX, INT32_MAX, 255},
      {"tiny", INT64_MIN, INT32_MIN, 0},
      {"sn", 0, 0, 0},  // a text is not a number
      {"missing", 0, 0, 0},
      {"nul", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(getInt<int64_t>(m, c.key), c.asInt64);
    EXPECT_EQ(getInt<int32_t>(m, c.key), c.asInt32);
    EXPECT_EQ(getInt<uint8_t>(m, c.key), c.asU8);
  }
  EXPECT_EQ(getString(m, "s"), "x");
  EXPECT_EQ(getString(m, "i"), "");
  EXPECT_TRUE(getBool(m, "b"));
  EXPECT_FALSE(getBool(m, "bn"));  // 1 is not a boolean
  // Readers applied to a non-object return the empty value instead of throwing.
  EXPECT_EQ(getString(Json::array(), "s"), "");
  // NaN has no integer value and reads as 0.
  EXPECT_EQ(clampToInt<int64_t>(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(Json, ParseNeverThrowsAndDumpReplacesInvalidUtf8) {
  // Malformed input and empty input both give a failed result instead of an exception.
  EXPECT_FALSE(parseJson("{").ok());
  EXPECT_FALSE(parseJson("").ok());
  EXPECT_TRUE(parseJson(R"({"a":[1,2]})").ok());
  OrderedJson j;
  j["bad"] = std::string("a\xff\xfe" "b");
  std::string out;
  EXPECT_NO_THROW(out = dumpJson(j));
  // Each of the two invalid bytes becomes its own three-byte replacement sequence, and the valid
  // letters stay.
  EXPECT_EQ(out, "{\"bad\":\"a\xEF\xBF\xBD\xEF\xBF\xBD" "b\"}");
}

TEST(Json, WritersLeaveEmptyMembersOutAndKeepOrder) {
  OrderedJson j = OrderedJson::object();
  putString(j, "z", "last?");
  putString(j, "empty", "");
  putBool(j, "f", false);
  putBool(j, "t", true);
  putInt(j, "zero", 0);
  putInt(j, "n", -3);
  putValue(j, "arr", OrderedJson::array());
  putValue(j, "obj", OrderedJson::object());
  putValue(j, "nul", nullptr);
  putValue(j, "a", OrderedJson::array({1}));
  // Empty strings, false, zero, empty containers and null are left out; the rest keep insertion
  // order, with z first.
  EXPECT_EQ(dumpJson(j), R"({"z":"last?","t":true,"n":-3,"a":[1]})");
}

TEST(Base64, RoundTripsAndRejectsInvalidText) {
  struct Case {
    std::string raw, encoded;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\0\xff", 2), "AP8="}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64Encode(c.raw), c.encoded);
    EXPECT_EQ(base64Decode(c.encoded).value_or("<none>"), c.raw);
  }
  // These are rejected: missing or short padding, a character outside the alphabet, padding alone,
  // and data after padding.
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v!A==", "====", "Zg==Zg=="}) {
    EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
  }
}

TEST(Text, QuoteDecodeAndHex) {
  EXPECT_EQ(quote("a\"b\\c\n\x01"), R"("a\"b\\c\n\x01")");
  std::string out;
  // A plus sign decodes to a space, while %2B gives a literal plus.
  EXPECT_TRUE(percentDecode("a%20b+c%2B", out));
  EXPECT_EQ(out, "a b c+");
  EXPECT_FALSE(percentDecode("%2", out));
  EXPECT_FALSE(percentDecode("%zz", out));
  EXPECT_TRUE(hexDecode("4142ff", out));
  EXPECT_EQ(out, "AB\xff");
  // An odd length fails, and so does a non-hex digit.
  EXPECT_FALSE(hexDecode("414", out));
  EXPECT_FALSE(hexDecode("4g", out));
  EXPECT_EQ(trimSpace(" \t 8080\n"), "8080");
}

TEST(Task, EscapedExceptionIsLoggedAsPanicAndDoesNotEndTheProcess) {
  testing::LogCapture log;
  // The exception in the task is caught and logged with the task's name, and the process keeps
  // running.
  auto done = startTask("boom-task", [] { throw std::runtime_error("kaboom"); });
  ASSERT_TRUE(done->waitFor(std::chrono::seconds(5)));
  EXPECT_TRUE(log.contains("PANIC in boom-task: kaboom"));
  // runGuarded reports a throw as false, and logs a non-standard exception as unknown.
  EXPECT_FALSE(runGuarded("int-throw", [] { throw 42; }));
  EXPECT_TRUE(log.contains("PANIC in int-throw: unknown exception"));
  EXPECT_TRUE(runGuarded("fine", [] {}));
}

TEST(Task, OneShotFiresOnceForManyWaiters) {
  OneShot s;
  std::atomic<int> woke{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) waiters.emplace_back([&] {
      s.wait();
      ++woke;
    });
  // Before any fire, a timed wait returns false.
  EXPECT_FALSE(s.waitFor(std::chrono::milliseconds(10)));
  std::atomic<int> firstFires{0};
  std::vector<std::thread> firers;
  // Four threads race to fire. Exactly one sees true, and all four waiters wake.
  for (int i = 0; i < 4; ++i) firers.emplace_back([&] { firstFires += s.fire() ? 1 : 0; });
  for (auto& t : firers) t.join();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(firstFires, 1);
  EXPECT_EQ(woke, 4);
  EXPECT_TRUE(s.fired());
}

}  // namespace
}  // namespace norvane::base
