// Viewer sessions end to end: a real norvane-relay, host instances with their
// own HOME on X servers of their own showing a known picture, and a viewer
// instance whose page this test plays over the viewer's local WebSocket.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <deque>
#include <functional>

#include "app/credentials.h"
#include "base/json.h"
#include "support/process.h"
#include "support/relay_process.h"
#include "support/tempdir.h"
#include "support/waitfor.h"
#include "support/ws_test_client.h"
#include "support/xvfb_server.h"

namespace norvane::testing {
namespace {

using namespace std::chrono_literals;
using base::Json;

// ------------------------------------------------------------ pictures

struct Rgb {
  int r, g, b;
};

// The known picture a host shows: gradients with a coarse checkerboard, so
// that a wrong size, an offset or another host's picture all show up.
Rgb knownPixel(int x, int y, int w, int h, int tint) {
  return {x * 255 / w, y * 255 / h, ((x / 64 + y / 64) % 2) ? 200 - tint : 40 + tint};
}

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;
};

// The JPEG inside a frame message (kind 1: 9-byte header; kind 2: 13).
std::optional<Picture> decodeFrame(const std::string& msg) {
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

double meanAbsError(const Picture& p, int tint) {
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
    Window win = XCreateWindow(dpy_, RootWindow(dpy_, screen), 0, 0, w, h, 0, CopyFromParent, InputOutput,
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
  ~PictureWindow() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }

 private:
  Display* dpy_ = nullptr;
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

 private:
  void pump(std::chrono::milliseconds wait) {
    auto m = ws_->receiveMessage(wait);
    while (m) {
      if (m->binary) {
        ++binaryCount;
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

bool isStatus(const Json& e, const std::string& status) {
  return base::getString(e, "type") == "agent_status" && base::getString(e, "status") == status;
}

std::function<bool(const Json&)> status(const std::string& s) {
  return [s](const Json& e) { return isStatus(e, s); };
}

std::function<bool(const Json&)> sessionList(const std::string& activeID, size_t count) {
  return [=](const Json& e) {
    return base::getString(e, "type") == "session_list" && base::getString(e, "active_id") == activeID &&
           e["sessions"].is_array() && e["sessions"].size() == count;
  };
}

// The position of the first event satisfying `pred`, or -1.
int indexOf(const std::vector<Json>& events, const std::function<bool(const Json&)>& pred) {
  for (size_t i = 0; i < events.size(); ++i) {
    if (pred(events[i])) return static_cast<int>(i);
  }
  return -1;
}

class Viewer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(relay.port(), 0); }

  // A host registered at the relay and covered by its known picture.
  std::unique_ptr<Instance> startHost(int width, int height, int tint) {
    auto host = std::make_unique<Instance>(relay.port(), width, height);
    EXPECT_TRUE(host->showPicture(tint));
    EXPECT_TRUE(relay.process().waitForOutput("host registered session " + host->code(), 30s))
        << relay.process().stdoutText() << relay.process().stderrText();
    return host;
  }

  Json connectCommand(const Instance& host, const std::string& password) {
    return Json{{"type", "connect_remote"}, {"code", host.code()}, {"password", password}};
  }

  RelayProcess relay;
};

TEST_F(Viewer, ConnectsShowsTheHostsPictureAndCloses) {
  auto host = startHost(800, 600, 0);
  Instance viewer(relay.port(), 640, 480);
  auto page = viewer.page();
  ASSERT_TRUE(page);

  const auto connectAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(page->send(connectCommand(*host, host->password())));
  auto history = page->waitType("history");
  ASSERT_TRUE(history);
  EXPECT_EQ((*history)["list"][0]["code"], host->code());
  ASSERT_TRUE(page->waitEvent(status("connected"), 30s)) << viewer.log();

  // The status events in order, and the session list with the new session active.
  const auto& ev = page->events;
  const int connecting = indexOf(ev, [](const Json& e) {
    return isStatus(e, "connecting") && base::getString(e, "session_id") == "s1";
  });
  const int listed = indexOf(ev, sessionList("s1", 1));
  const int connected = indexOf(ev, [](const Json& e) {
    return isStatus(e, "connected") && base::getString(e, "session_id") == "s1";
  });
  ASSERT_GE(connecting, 0);
  ASSERT_GE(listed, 0);
  EXPECT_LT(connecting, listed);
  EXPECT_LT(connecting, connected);
  EXPECT_EQ(indexOf(ev, status("failed")), -1);
  auto connectedList = page->waitEvent([](const Json& e) {
    return e["type"] == "session_list" && e["sessions"].size() == 1 && e["sessions"][0]["status"] == "connected";
  });
  ASSERT_TRUE(connectedList);
  EXPECT_EQ((*connectedList)["sessions"][0]["code"], host->code());
  EXPECT_EQ((*connectedList)["sessions"][0]["id"], "s1");
  EXPECT_EQ((*connectedList)["sessions"][0]["active"], true);
  EXPECT_EQ((*connectedList)["active_id"], "s1");
  EXPECT_TRUE(page->waitType("host_version"));
  EXPECT_TRUE(page->waitType("ice_mode"));

  // The host's picture reaches the page.
  double error = 1e9;
  auto pic = page->waitPicture([&](const Picture& p) {
    error = meanAbsError(p, 0);
    return p.width == 800 && p.height == 600 && error < 8;
  });
  ASSERT_TRUE(pic) << "last error " << error << " after " << page->binaryCount << " binary messages\n" << host->log();
  std::cout << "first matching picture after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - connectAt).count()
            << " ms, mean absolute error " << error << "\n";

  // The password reached neither log.
  EXPECT_EQ(viewer.log().find(host->password()), std::string::npos);

  // Closing the session: the host sees the viewer leave, the page the list without it.
  ASSERT_TRUE(page->send(Json{{"type", "close_session"}, {"session_id", "s1"}}));
  EXPECT_TRUE(page->waitEvent(sessionList("", 0)));
  EXPECT_TRUE(page->waitEvent([](const Json& e) { return isStatus(e, "disconnected") && !e.contains("session_id"); }));
  EXPECT_TRUE(waitForText(host->logPath(), "removeHostAgent: agentID=", 20s)) << host->log();
  EXPECT_TRUE(waitForText(host->logPath(), "Agent left: ", 20s)) << host->log();
}

TEST_F(Viewer, JoinsThatNeedTheHostUsersAnswer) {
  auto host = startHost(640, 480, 0);
  auto hostPage = host->page();
  ASSERT_TRUE(hostPage);
  Instance viewer(relay.port(), 640, 480);
  auto page = viewer.page();
  ASSERT_TRUE(page);

  struct Case {
    std::string password;  // "" asks the host's user
    std::string answer;    // the host page's command, or "" for none
    std::string outcome;   // "connected", or the failure text
  } cases[] = {
      {"", "approve_join", "connected"},
      {"", "reject_join", "Хост отклонил подключение"},
      {"wrong-password", "", "Неверный пароль"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer + " " + c.outcome);
    const std::string id = "s" + std::to_string(++n);
    page->events.clear();
    hostPage->events.clear();
    ASSERT_TRUE(page->send(connectCommand(*host, c.password)));
    if (!c.answer.empty()) {
      ASSERT_TRUE(page->waitEvent(status("waiting_approval")));
      auto request = hostPage->waitType("join_request");
      ASSERT_TRUE(request);
      hostPage->send(Json{{"type", c.answer}, {"request_id", (*request)["request_id"]}});
    }
    if (c.outcome == "connected") {
      ASSERT_TRUE(page->waitEvent([&](const Json& e) {
        return isStatus(e, "connected") && base::getString(e, "session_id") == id;
      }, 30s)) << viewer.log();
      ASSERT_TRUE(page->send(Json{{"type", "close_session"}, {"session_id", id}}));
      EXPECT_TRUE(page->waitEvent(sessionList("", 0)));
    } else {
      auto failed = page->waitEvent(status("failed"));
      ASSERT_TRUE(failed) << viewer.log();
      EXPECT_EQ(base::getString(*failed, "msg"), c.outcome);
      EXPECT_TRUE(page->waitEvent(sessionList("", 0)));
    }
  }
}

TEST_F(Viewer, TwoSessionsToTwoHostsAndSwitchingBetweenThem) {
  auto hostA = startHost(800, 600, 0);
  auto hostB = startHost(640, 480, 30);
  Instance viewer(relay.port(), 640, 480);
  auto page = viewer.page();
  ASSERT_TRUE(page);

  ASSERT_TRUE(page->send(connectCommand(*hostA, hostA->password())));
  ASSERT_TRUE(page->waitEvent([](const Json& e) { return isStatus(e, "connected") && e["session_id"] == "s1"; }, 30s));
  ASSERT_TRUE(page->waitPicture([](const Picture& p) { return p.width == 800; })) << hostA->log();

  // The newer session becomes active at once: only its pictures reach the page.
  ASSERT_TRUE(page->send(connectCommand(*hostB, hostB->password())));
  ASSERT_TRUE(page->waitEvent([](const Json& e) { return isStatus(e, "connected") && e["session_id"] == "s2"; }, 30s));
  ASSERT_TRUE(page->waitEvent(sessionList("s2", 2)));
  ASSERT_TRUE(page->waitPicture([](const Picture& p) { return p.width == 640 && meanAbsError(p, 30) < 8; }));
  auto sizes = page->sizesDuring(1500ms);
  EXPECT_FALSE(sizes.empty());
  for (const auto& s : sizes) EXPECT_EQ(s.first, 640);

  // Back to the first: its pictures, and only those.
  ASSERT_TRUE(page->send(Json{{"type", "switch_session"}, {"session_id", "s1"}}));
  ASSERT_TRUE(page->waitEvent([](const Json& e) { return e["type"] == "session_switched" && e["session_id"] == "s1"; }));
  ASSERT_TRUE(page->waitPicture([](const Picture& p) { return p.width == 800 && meanAbsError(p, 0) < 8; }));
  sizes = page->sizesDuring(1500ms);
  EXPECT_FALSE(sizes.empty());
  for (const auto& s : sizes) EXPECT_EQ(s.first, 800);

  // The home view: no pictures at all.
  ASSERT_TRUE(page->send(Json{{"type", "switch_session"}, {"session_id", "home"}}));
  ASSERT_TRUE(page->waitEvent([](const Json& e) { return e["type"] == "session_switched" && e.value("home", false); }));
  page->sizesDuring(300ms);  // what was already on its way
  EXPECT_TRUE(page->sizesDuring(1000ms).empty());

  // Closing the active session of two makes the other one active.
  ASSERT_TRUE(page->send(Json{{"type", "switch_session"}, {"session_id", "s2"}}));
  ASSERT_TRUE(page->send(Json{{"type", "close_session"}, {"session_id", "s2"}}));
  EXPECT_TRUE(page->waitEvent(sessionList("s1", 1)));
  EXPECT_TRUE(page->waitPicture([](const Picture& p) { return p.width == 800; }));
}

TEST_F(Viewer, AHostThatGoesAwayEndsTheSession) {
  auto host = startHost(640, 480, 0);
  Instance viewer(relay.port(), 640, 480);
  auto page = viewer.page();
  ASSERT_TRUE(page);
  ASSERT_TRUE(page->send(connectCommand(*host, host->password())));
  ASSERT_TRUE(page->waitEvent(status("connected"), 30s)) << viewer.log();

  host->process().signal(SIGKILL);
  auto error = page->waitEvent(status("error"));
  ASSERT_TRUE(error) << viewer.log();
  EXPECT_EQ(base::getString(*error, "msg"), "Соединение разорвано: хост отключился");
  EXPECT_EQ(base::getString(*error, "session_id"), "s1");
  EXPECT_TRUE(page->waitEvent(sessionList("", 0)));
  EXPECT_TRUE(waitForText(viewer.logPath(), "[AGENT] Host left: relay reports host gone for session s1"));
}

}  // namespace
}  // namespace norvane::testing
