// Screen capture against a real X server: each test process runs on a fresh
// Xvfb of its own (scripts/with-xvfb), painted with a known picture.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "capture/capture.h"
#include "capture/x11_errors.h"
#include "capture/x11_grabber.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "support/waitfor.h"
#include "x11_painter.h"

namespace norvane::capture {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Rgb {
  std::uint8_t r, g, b;
};

// Four quadrants of known colours on the 1920 x 1080 screen.
constexpr Rgb kQuadrants[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0x12, 0x34, 0x56}};

void paintQuadrants(testing::X11Painter& painter, int w, int h) {
  painter.fill(0, 0, w / 2, h / 2, kQuadrants[0].r, kQuadrants[0].g, kQuadrants[0].b);
  painter.fill(w / 2, 0, w - w / 2, h / 2, kQuadrants[1].r, kQuadrants[1].g, kQuadrants[1].b);
  painter.fill(0, h / 2, w / 2, h - h / 2, kQuadrants[2].r, kQuadrants[2].g, kQuadrants[2].b);
  painter.fill(w / 2, h / 2, w - w / 2, h - h / 2, kQuadrants[3].r, kQuadrants[3].g, kQuadrants[3].b);
}

Rgb expectedAt(int x, int y, int w, int h) { return kQuadrants[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)]; }

// Checks every pixel's first three bytes, in red-first or blue-first order.
void expectQuadrants(std::span<const std::uint8_t> p, int w, int h, bool redFirst) {
  ASSERT_EQ(p.size(), static_cast<std::size_t>(w) * h * 4);
  int wrong = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* px = &p[(static_cast<std::size_t>(y) * w + x) * 4];
      const Rgb e = expectedAt(x, y, w, h);
      const Rgb got = redFirst ? Rgb{px[0], px[1], px[2]} : Rgb{px[2], px[1], px[0]};
      if (got.r != e.r || got.g != e.g || got.b != e.b) {
        if (++wrong <= 3) {
          ADD_FAILURE() << "pixel " << x << "," << y << " bytes " << int(px[0]) << " " << int(px[1]) << " "
                        << int(px[2]);
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(CaptureX11, BothLayoutsGiveTheRightBytes) {
  testing::LogCapture log;
  testing::X11Painter painter;
  paintQuadrants(painter, 1920, 1080);
  EXPECT_EQ(ScreenSize(), std::make_pair(1920, 1080));
  EXPECT_TRUE(log.contains("capture: X11 display opened: 1920x1080")) << log.text();

  auto rgb = CapturePixels();
  ASSERT_TRUE(rgb.ok()) << rgb.error();
  EXPECT_EQ(rgb->width, 1920);
  EXPECT_EQ(rgb->height, 1080);
  expectQuadrants(rgb->pixels, 1920, 1080, true);
  // Pure red reads FF 00 00 red-first...
  EXPECT_EQ(Bytes(rgb->pixels.begin(), rgb->pixels.begin() + 3), (Bytes{0xFF, 0, 0}));

  auto raw = CapturePixelsRaw();
  ASSERT_TRUE(raw.ok()) << raw.error();
  expectQuadrants(raw->pixels, 1920, 1080, false);
  // ... and 00 00 FF blue-first.
  EXPECT_EQ(Bytes(raw->pixels.begin(), raw->pixels.begin() + 3), (Bytes{0, 0, 0xFF}));
  EXPECT_EQ(EffectiveMethod(), "gdi") << "a grab resolves an unset method label";
}

TEST(CaptureX11, SharedMemoryAndGetImageGiveTheSamePixels) {
  testing::X11Painter painter;
  paintQuadrants(painter, 1920, 1080);
  painter.fill(100, 100, 3, 700, 1, 2, 3);  // something not aligned to anything
  auto shm = X11Grabber::open(X11Grabber::Transport::automatic);
  auto plain = X11Grabber::open(X11Grabber::Transport::getImage);
  ASSERT_TRUE(shm.ok() && plain.ok());
  EXPECT_TRUE((*shm)->usesShm()) << "Xvfb offers MIT-SHM";
  EXPECT_FALSE((*plain)->usesShm());
  Bytes a;
  Bytes b;
  for (int round = 0; round < 2; ++round) {  // the second grab reuses the attached segment
    ASSERT_TRUE((*shm)->grab(a).ok());
    ASSERT_TRUE((*plain)->grab(b).ok());
    ASSERT_EQ(a.size(), b.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < a.size(); i += 4) {
      if (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2]) ++differing;
    }
    EXPECT_EQ(differing, 0u);
  }
  EXPECT_TRUE((*shm)->usesShm()) << "the segment was accepted";
  EXPECT_EQ(a[(100 * 1920 + 101) * 4], 3);
}

int runXrandr(const std::string& size) {
  testing::Process p("/usr/bin/xrandr", {"--fb", size});
  return p.wait().value_or(-1);
}

TEST(CaptureX11, GrabAfterAResolutionChangeHasTheNewSize) {
  testing::X11Painter painter;
  paintQuadrants(painter, 1920, 1080);
  auto before = CapturePixels();
  ASSERT_TRUE(before.ok());
  ASSERT_EQ(before->width, 1920);

  // xrandr may complain about the output not fitting; the screen changes anyway.
  runXrandr("1280x720");
  // The very next grab, with no waiting, must not fail nor use the old size.
  auto after = CapturePixelsRaw();
  ASSERT_TRUE(after.ok()) << after.error();
  EXPECT_EQ(after->width, 1280);
  EXPECT_EQ(after->height, 720);
  EXPECT_EQ(after->pixels.size(), 1280u * 720u * 4u);
  EXPECT_EQ(ScreenSize(), std::make_pair(1280, 720));

  paintQuadrants(painter, 1280, 720);
  auto painted = CapturePixels();
  ASSERT_TRUE(painted.ok());
  expectQuadrants(painted->pixels, 1280, 720, true);

  // And back up to a larger size.
  runXrandr("1920x1080");
  auto grown = CapturePixels();
  ASSERT_TRUE(grown.ok()) << grown.error();
  EXPECT_EQ(grown->width, 1920);
  EXPECT_EQ(grown->pixels.size(), 1920u * 1080u * 4u);
}

TEST(CaptureX11, GrabberFollowsResolutionChangesOnItsOwn) {
  // The grabber reads the size from the server's change notices, with its
  // MIT-SHM segment made anew for the smaller screen.
  auto g = X11Grabber::open();
  ASSERT_TRUE(g.ok());
  Bytes out;
  ASSERT_TRUE((*g)->grab(out).ok());
  runXrandr("1024x768");
  auto r = (*g)->grab(out);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->width, 1024);
  EXPECT_EQ(r->height, 768);
  EXPECT_EQ(out.size(), 1024u * 768u * 4u);
}

TEST(CaptureX11, CursorMarkerAtThePointer) {
  testing::X11Painter painter;
  painter.fill(0, 0, 1920, 1080, 40, 80, 120);
  SetCursorComposite(true);
  struct Spot {
    int x, y;
    std::uint8_t r;
  };
  struct Case {
    int px, py;
    std::vector<Spot> spots;
  };
  const std::vector<Case> cases = {
      {0, 0, {{0, 0, 255}, {7, 7, 255}, {8, 0, 0}, {0, 8, 0}, {8, 8, 0}, {9, 9, 40}}},
      {1919, 1079, {{1919, 1079, 255}, {1918, 1078, 0}, {1918, 1079, 0}, {1919, 1078, 0}, {1917, 1077, 40}}},
      {500, 300, {{499, 299, 0}, {500, 300, 255}, {507, 307, 255}, {508, 308, 0}, {509, 309, 40}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.px) + "," + std::to_string(c.py));
    painter.movePointer(c.px, c.py);
    auto shot = CapturePixels();
    ASSERT_TRUE(shot.ok());
    for (const auto& s : c.spots) {
      const std::uint8_t* px = &shot->pixels[(static_cast<std::size_t>(s.y) * 1920 + s.x) * 4];
      EXPECT_EQ(px[0], s.r) << "at " << s.x << "," << s.y;
      if (s.r == 255 || s.r == 0) {
        EXPECT_EQ(px[3], 255) << "at " << s.x << "," << s.y;
      }
    }
  }
  SetCursorComposite(false);
  painter.movePointer(0, 0);
  auto plain = CapturePixels();
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->pixels[0], 40);
}

TEST(CaptureX11, FailedRequestsAreValuesNotAnExit) {
  testing::LogCapture log;
  installX11ErrorHandler();
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const Window root = DefaultRootWindow(d);
  {
    // Outside the root window: BadMatch, recorded by the trap.
    X11ErrorTrap trap(d);
    XImage* image = XGetImage(d, root, 1900, 1000, 100, 100, AllPlanes, ZPixmap);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(trap.errorCode(), BadMatch);
  }
  // The same on a display nobody watches is logged, and the process goes on.
  EXPECT_EQ(XGetImage(d, root, 1900, 1000, 100, 100, AllPlanes, ZPixmap), nullptr);
  EXPECT_TRUE(log.contains("X11 error: BadMatch")) << log.text();
  XCloseDisplay(d);
}

}  // namespace
}  // namespace norvane::capture
