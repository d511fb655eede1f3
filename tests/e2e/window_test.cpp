// The program with its window under the test display: the page loads from
// the local server and connects its socket; signals and closing the window
// end the program in order. Needs a display (scripts/test starts one).
#include <signal.h>

#include <utility>  // before Asio: its C++20 headers use std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <gtest/gtest.h>

#include <memory>

#include "base/json.h"
#include "support/process.h"
#include "support/relay_process.h"
#include "support/tempdir.h"
#include "support/waitfor.h"

// Last: Xlib's macros (None, Status, Bool) clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace norvane::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using namespace std::chrono_literals;

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// The top-level window titled `title`, or 0.
Window findWindow(Display* d, Window w, const std::string& title) {
  char* name = nullptr;
  // XFetchName allocates the name, so it is freed with XFree once copied.
  if (XFetchName(d, w, &name) && name) {
    std::string n = name;
    XFree(name);
    if (n == title) return w;
  }
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  // The search is depth-first: the window's own name is checked before its children, and a failed
  // tree query ends this branch with 0.
  if (!XQueryTree(d, w, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  // The loop stops at the first match, so of two windows with the same title the one met first in
  // the tree wins.
  for (unsigned i = 0; i < count && !found; ++i) found = findWindow(d, children[i], title);
  if (children) XFree(children);
  return found;
}

// How many pixels of the window have exactly the colour `rgb`.
long countPixels(Display* d, Window w, unsigned long rgb) {
  XWindowAttributes attrs{};
  // An unmapped or hidden window gives 0 rather than calling XGetImage on it.
  if (!XGetWindowAttributes(d, w, &attrs) || attrs.map_state != IsViewable) return 0;
  XImage* img = XGetImage(d, w, 0, 0, static_cast<unsigned>(attrs.width), static_cast<unsigned>(attrs.height),
                          AllPlanes, ZPixmap);
  if (!img) return 0;
  long n = 0;
  for (int y = 0; y < img->height; ++y) {
    for (int x = 0; x < img->width; ++x) {
      // Only the low 24 bits are compared, so any bits above them in the pixel value are ignored.
      if ((XGetPixel(img, x, y) & 0xffffff) == rgb) ++n;
    }
  }
  XDestroyImage(img);
  return n;
}

// The trailing underscore keeps the fixture's name apart from Xlib's Window type.
class Window_ : public ::testing::Test {
 protected:
  void SetUp() override {
    // DISPLAY is checked first so that a missing display gives this message rather than a failed
    // XOpenDisplay.
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "these tests need a display: run them through scripts/test";
    display.reset(XOpenDisplay(nullptr));
    ASSERT_TRUE(display) << "cannot open the display";
  }

  std::string configPath() const { return home.path() + "/.config/Norvane/norvane.json"; }
  std::string logPath() const { return home.path() + "/.config/Norvane/Logs/norvane.log"; }
  base::Json config() const { return base::parseJson(readText(configPath())).valueOr(base::Json()); }

  // `relayURL` defaults to a port where no relay listens.
  std::unique_ptr<Process> startAndWaitForPage(const std::string& relayURL = "ws://127.0.0.1:9/ws") {
    // HOME and TMPDIR both point at the fixture's temporary directory, so the config and log read
    // below live there.
    auto p = std::make_unique<Process>(
        norvaneBinary(), std::vector<std::string>{},
        std::map<std::string, std::string>{
            {"HOME", home.path()}, {"TMPDIR", home.path()}, {"NORVANE_RELAY_URL", relayURL}});
    // Waits up to 30 seconds for the page's connection line; on time-out the test still gets the
    // process, with the log and standard error printed.
    EXPECT_TRUE(waitForText(logPath(), "[JS] page connected", 30s)) << readText(logPath()) << p->stderrText();
    return p;
  }

  Window window(const std::string& title = "Norvane") {
    Window w = 0;
    // waitFor polls for up to 15 seconds; the result is 0 if no window with that title appeared.
    waitFor([&] { return (w = findWindow(display.get(), DefaultRootWindow(display.get()), title)) != 0; }, 15s);
    return w;
  }

  TempDir home;
  DisplayPtr display;
};

TEST_F(Window_, ShowsThePageAndEndsInOrderOnSigterm) {
  auto p = startAndWaitForPage();
  std::string log = readText(logPath());
  for (const char* line : {"HTTP server on port ", "Theme: saved=\"\" effective=", "Creating webview...",
                           "Webview created OK", "Starting webview loop...", "browser ws connected ("}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  base::Json cfg = config();
  EXPECT_FALSE(base::getString(cfg, "port").empty());
  const std::string token = base::getString(cfg, "token");
  // While the program runs, the config records a token of 32 characters.
  EXPECT_EQ(token.size(), 32u);

  // The page is on screen: a large area has its background colour (light
  // or dark palette, whichever the desktop preference gave).
  Window w = window();
  ASSERT_NE(w, 0u);
  long painted = 0;
  EXPECT_TRUE(waitFor([&] {
    // Only one palette is on screen, so the counts of the two background colours are added; more
    // than 200000 matching pixels counts as painted.
    painted = countPixels(display.get(), w, 0xf5f2fa) + countPixels(display.get(), w, 0x111318);
    return painted > 200000;
  }, 15s)) << painted;

  p->signal(SIGTERM);
  EXPECT_EQ(p->wait(15s), 0);
  // After a clean exit the config no longer holds port or token, and the log holds the exit line
  // but never the token.
  cfg = config();
  EXPECT_FALSE(cfg.contains("port"));
  EXPECT_FALSE(cfg.contains("token"));
  EXPECT_NE(readText(logPath()).find("Norvane exiting."), std::string::npos);
  EXPECT_EQ(readText(logPath()).find(token), std::string::npos) << "the access token must not reach the log";
}

TEST_F(Window_, ClosingTheWindowEndsTheProgram) {
  auto p = startAndWaitForPage();
  Window w = window();
  ASSERT_NE(w, 0u);
  Display* d = display.get();
  XEvent ev{};
  // A WM_PROTOCOLS client message carrying WM_DELETE_WINDOW is what a window manager sends for the
  // close button; the format is 32 because the data goes in the long array.
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &ev);
  // XSendEvent only queues the request; XFlush sends it to the server.
  XFlush(d);
  EXPECT_EQ(p->wait(15s), 0);
  EXPECT_NE(readText(logPath()).find("Norvane exiting."), std::string::npos);
  EXPECT_FALSE(config().contains("port"));
}

TEST_F(Window_, ASecondInstanceReachesTheServerWithTheRecordedToken) {
  auto p = startAndWaitForPage();
  base::Json cfg = config();
  const std::string port = base::getString(cfg, "port");
  const std::string token = base::getString(cfg, "token");
  ASSERT_FALSE(port.empty());
  asio::io_context io;
  beast::websocket::stream<asio::ip::tcp::socket> ws(io);
  // The port and token come only from the config, as another process would find them; the token
  // travels in the query string.
  ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(std::stoi(port))});
  ws.handshake("127.0.0.1:" + port, "/ws?token=" + token);
  beast::flat_buffer buf;
  ws.read(buf);
  // The server's first message is init, carrying the same code the config records.
  base::Json init = base::parseJson(beast::buffers_to_string(buf.data())).valueOr(base::Json());
  EXPECT_EQ(base::getString(init, "type"), "init");
  EXPECT_EQ(base::getString(init, "code"), base::getString(cfg, "code"));
  ws.close(beast::websocket::close_code::normal);
  // SIGINT must end the program with status 0, as SIGTERM does.
  p->signal(SIGINT);
  EXPECT_EQ(p->wait(15s), 0);
}

TEST_F(Window_, TitleShowsTheCodeOnceTheRelayHasRegisteredIt) {
  RelayProcess relay;
  ASSERT_NE(relay.port(), 0);
  auto p = startAndWaitForPage("ws://127.0.0.1:" + std::to_string(relay.port()) + "/ws");
  const std::string code = base::getString(config(), "code");
  // With a real relay the config gets a code of 19 characters, and the window is searched for
  // under a title containing that code for up to 15 seconds.
  ASSERT_EQ(code.size(), 19u);
  EXPECT_NE(window("Norvane - Code: " + code), 0u) << readText(logPath());
  p->signal(SIGTERM);
  EXPECT_EQ(p->wait(15s), 0);
}

}  // namespace
}  // namespace norvane::testing
