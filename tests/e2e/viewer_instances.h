// Viewer sessions between real instances, for the end-to-end tests and the
// benchmark: instances of the program with their own HOME on X servers of
// their own, a known picture on a host's screen, and a client that plays a
// page over an instance's local WebSocket.
#pragma once

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <turbojpeg.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/credentials.h"
#include "base/json.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "support/waitfor.h"
#include "support/ws_test_client.h"
#include "support/xvfb_server.h"

namespace norvane::testing {

using namespace std::chrono_literals;
using base::Json;

// ------------------------------------------------------------ pictures

struct Rgb {
  int r, g, b;
};

// The known picture a host shows: gradients with a coarse checkerboard, so
// that a wrong size, an offset or another host's picture all show up.
inline Rgb knownPixel(int x, int y, int w, int h, int tint) {
  return {x * 255 / w, y * 255 / h, ((x / 64 + y / 64) % 2) ? 200 - tint : 40 + tint};
}

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;
};

// The JPEG inside a frame message (kind 1: 9-byte header; kind 2: 13).
inline std::optional<Picture> decodeFrame(const std::string& msg) {
  if (msg.size() < 9) return std::nullopt;
  size_t header = msg[0] == 1 ? 9 : msg[0] == 2 ? 13 : 0;
  if (header == 0 || msg.size() <= header) return std::nullopt;
  tjhandle tj = tjInitDecompress();
  const auto* jpeg = reinterpret_cast<const unsigned char*>(msg.data() + header);
  const unsigned long size = msg.size() - header;
  int w = 0, h = 0, sub = 0, space = 0;
  Picture p;
  if (tjDecompressHeader3(tj, jpeg, size, &w, &h, &sub, &space) == 0) {
    p.width = w;
    p.height = h;
    p.rgb.resize(static_cast<size_t>(w) * h * 3);
    if (tjDecompress2(tj, jpeg, size, p.rgb.data(), w, 0, h, TJPF_RGB, 0) != 0) p.width = 0;
  }
  tjDestroy(tj);
  if (p.width == 0) return std::nullopt;
  return p;
}

inline double meanAbsError(const Picture& p, int tint) {
  double sum = 0;
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const unsigned char* px = &p.rgb[(static_cast<size_t>(y) * p.width + x) * 3];
      Rgb want = knownPixel(x, y, p.width, p.height, tint);
      sum += std::abs(px[0] - want.r) + std::abs(px[1] - want.g) + std::abs(px[2] - want.b);
    }
  }
  return sum / (3.0 * p.width * p.height);
}

// Covers the whole screen with the known picture, above every other window,
// for as long as the object lives.
class PictureWindow {
 public:
  PictureWindow(const std::string& display, int tint) {
    if (display.empty()) return;
    dpy_ = XOpenDisplay(display.c_str());
    if (!dpy_) return;
    const int screen = DefaultScreen(dpy_);
    const int w = DisplayWidth(dpy_, screen);
    const int h = DisplayHeight(dpy_, screen);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    Window win = window_ = XCreateWindow(dpy_, RootWindow(dpy_, screen), 0, 0, w, h, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect, &attrs);
    XMapRaised(dpy_, win);
    XSync(dpy_, False);
    // The pixels go into a pixmap that is the window's background, so the
    // X server repaints them whenever needed.
    Pixmap pm = XCreatePixmap(dpy_, win, w, h, DefaultDepth(dpy_, screen));
    XImage* img = XGetImage(dpy_, pm, 0, 0, w, h, AllPlanes, ZPixmap);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        Rgb c = knownPixel(x, y, w, h, tint);
        XPutPixel(img, x, y, (static_cast<unsigned long>(c.r) << 16) | (c.g << 8) | c.b);
      }
    }
    GC gc = XCreateGC(dpy_, pm, 0, nullptr);
    XPutImage(dpy_, pm, gc, img, 0, 0, 0, 0, w, h);
    XFreeGC(dpy_, gc);
    XDestroyImage(img);
    XSetWindowBackgroundPixmap(dpy_, win, pm);
    XClearWindow(dpy_, win);
    XRaiseWindow(dpy_, win);
    XSync(dpy_, False);
  }
  // Paints the whole screen one colour (a change on the host's screen).
  void fill(int r, int g, int b) {
    if (!dpy_) return;
    XSetWindowBackground(dpy_, window_, (static_cast<unsigned long>(r) << 16) | (g << 8) | b);
    XClearWindow(dpy_, window_);
    XSync(dpy_, False);
  }
  ~PictureWindow() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }

 private:
  Display* dpy_ = nullptr;
  Window window_ = 0;
};

// ------------------------------------------------------------ the page

// Plays a page on an instance's local WebSocket: keeps every event in order
// and the newest pictures.
class PageClient {
 public:
  explicit PageClient(std::unique_ptr<WsTestClient> ws) : ws_(std::move(ws)) {}

  bool send(const Json& message) { return ws_->send(message); }

  // The first event (from the start of the connection) that satisfies `pred`.
  std::optional<Json> waitEvent(const std::function<bool(const Json&)>& pred, std::chrono::milliseconds timeout = 20s) {
    std::optional<Json> found;
    pumpUntil([&] {
      for (const auto& e : events) {
        if (pred(e)) {
          found = e;
          return true;
        }
      }
      return false;
    }, timeout);
    return found;
  }
  std::optional<Json> waitType(const std::string& type, std::chrono::milliseconds timeout = 20s) {
    return waitEvent([&](const Json& e) { return base::getString(e, "type") == type; }, timeout);
  }

  // The next picture that arrives from now on and satisfies `pred`.
  std::optional<Picture> waitPicture(const std::function<bool(const Picture&)>& pred,
                                     std::chrono::milliseconds timeout = 30s) {
    frames_.clear();
    std::optional<Picture> found;
    pumpUntil([&] {
      while (!frames_.empty()) {
        auto pic = decodeFrame(frames_.front());
        frames_.pop_front();
        if (pic && pred(*pic)) {
          found = std::move(pic);
          return true;
        }
      }
      return false;
    }, timeout);
    return found;
  }

  // Every picture size seen during `period`.
  std::vector<std::pair<int, int>> sizesDuring(std::chrono::milliseconds period) {
    frames_.clear();
    std::vector<std::pair<int, int>> sizes;
    auto end = std::chrono::steady_clock::now() + period;
    while (std::chrono::steady_clock::now() < end) {
      pump(50ms);
      for (const auto& f : frames_) {
        if (f.size() >= 5 && f[0] == 1) {
          int w = (static_cast<unsigned char>(f[1]) << 8) | static_cast<unsigned char>(f[2]);
          int h = (static_cast<unsigned char>(f[3]) << 8) | static_cast<unsigned char>(f[4]);
          sizes.emplace_back(w, h);
        }
      }
      frames_.clear();
    }
    return sizes;
  }

  // Events of one type in arrival order.
  std::vector<Json> ofType(const std::string& type) const {
    std::vector<Json> out;
    for (const auto& e : events) {
      if (base::getString(e, "type") == type) out.push_back(e);
    }
    return out;
  }

  std::vector<Json> events;
  int64_t binaryCount = 0;
  int64_t binaryBytes = 0;

 private:
  void pump(std::chrono::milliseconds wait) {
    auto m = ws_->receiveMessage(wait);
    while (m) {
      if (m->binary) {
        ++binaryCount;
        binaryBytes += static_cast<int64_t>(m->data.size());
        frames_.push_back(std::move(m->data));
        if (frames_.size() > 8) frames_.pop_front();  // only the newest matter
      } else {
        events.push_back(base::parseJson(m->data).valueOr(Json()));
      }
      m = ws_->receiveMessage(0ms);
    }
  }
  void pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < end) pump(50ms);
  }

  std::unique_ptr<WsTestClient> ws_;
  std::deque<std::string> frames_;
};

// ------------------------------------------------------------ instances

// One instance of the program with its own HOME and its own X server.
class Instance {
 public:
  Instance(uint16_t relayPort, int width, int height) : x_(width, height) {
    EXPECT_FALSE(x_.display().empty()) << "Xvfb did not start";
    process_ = std::make_unique<Process>(
        norvaneBinary(), std::vector<std::string>{},
        std::map<std::string, std::string>{{"HOME", home_.path()},
                                           {"TMPDIR", home_.path()},
                                           {"DISPLAY", x_.display()},
                                           {"NORVANE_RELAY_URL", "ws://127.0.0.1:" + std::to_string(relayPort) + "/ws"}});
    EXPECT_TRUE(waitForText(logPath(), "[JS] page connected", 60s)) << log() << process_->stderrText();
  }

  std::string logPath() const { return home_.path() + "/.config/Norvane/Logs/norvane.log"; }
  std::string log() const { return readText(logPath()); }
  Json config() const {
    return base::parseJson(readText(home_.path() + "/.config/Norvane/norvane.json")).valueOr(Json());
  }
  std::string code() const { return base::getString(config(), "code"); }
  std::string password() const { return app::deobfuscatePassword(base::getString(config(), "pass_enc")); }
  const std::string& display() const { return x_.display(); }
  Process& process() { return *process_; }
  PictureWindow* picture() { return picture_.get(); }
  // Covers this instance's screen with the known picture.
  bool showPicture(int tint) {
    picture_ = std::make_unique<PictureWindow>(x_.display(), tint);
    return picture_->ok();
  }

  // A page on this instance's local server; its burst is already read.
  std::unique_ptr<PageClient> page() {
    Json cfg = config();
    auto ws = WsTestClient::connect("127.0.0.1", static_cast<uint16_t>(std::stoi(base::getString(cfg, "port"))),
                                    "/ws?token=" + base::getString(cfg, "token"));
    EXPECT_TRUE(ws.ok()) << (ws.ok() ? "" : ws.error());
    if (!ws.ok()) return nullptr;
    auto p = std::make_unique<PageClient>(std::move(ws).value());
    EXPECT_TRUE(p->waitType("relay_status", 10s));
    return p;
  }

 private:
  TempDir home_;
  XvfbServer x_;
  std::unique_ptr<Process> process_;
  // Closed before its X server goes (Xlib ends a process whose server vanishes).
  std::unique_ptr<PictureWindow> picture_;
};

}  // namespace norvane::testing
