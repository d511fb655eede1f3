// Capture without a display: the errors are values, and the failed opening
// is final for the process even once a display is there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "capture/capture.h"
#include "support/log_capture.h"

namespace norvane::capture {
namespace {

TEST(CaptureNoDisplay, ErrorsAreValuesAndTheFailureIsFinal) {
  testing::LogCapture log;
  const char* given = std::getenv("DISPLAY");
  const std::string display = given != nullptr ? given : "";
  ::unsetenv("DISPLAY");

  const std::string expected = "cannot open X11 display (XDG_SESSION_TYPE=wayland or no DISPLAY?)";
  EXPECT_EQ(ScreenSize(), std::make_pair(0, 0));
  auto rgb = CapturePixels();
  ASSERT_FALSE(rgb.ok());
  EXPECT_EQ(rgb.error(), expected);
  auto raw = CapturePixelsRaw();
  ASSERT_FALSE(raw.ok());
  EXPECT_EQ(raw.error(), expected);
  const auto monitors = EnumMonitors();
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(monitors[0].Width, 0);

  // With a server available again (under scripts/with-xvfb), nothing retries.
  if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
  EXPECT_EQ(ScreenSize(), std::make_pair(0, 0));
  auto later = CapturePixels();
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error(), expected);
  EXPECT_FALSE(log.contains("X11 display opened"));
}

}  // namespace
}  // namespace norvane::capture
