// The script bridge in a real window: the page calls native functions and
// gets their results as promises. Needs a display (scripts/test starts one).
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "app/config.h"
#include "app/paths.h"
#include "app/window.h"
#include "base/json.h"
#include "base/task.h"
#include "net/server.h"
#include "support/tempdir.h"
#include "webview/webview.h"

namespace norvane::testing {
namespace {

using namespace std::chrono_literals;

// Serves `page` at every path on loopback and shows it in a window until the
// page calls report(); returns what it reported ("" on time-out).
class BridgeHarness {
 public:
  // HOME is pointed at the harness's own temporary directory before app::initPaths runs, so the
  // paths the app derives start fresh for each harness; the theme test relies on this when it
  // expects "system" at first.
  explicit BridgeHarness(std::string page) : page_(std::move(page)) {
    ::setenv("HOME", home_.path().c_str(), 1);
    app::initPaths();
    net::ServerOptions o;
    // Every request, whatever its path, gets the same page; the navigation test depends on that.
    o.route = [this](const net::HttpRequest&) {
      return net::Route{false, {200, "text/html; charset=utf-8", page_}};
    };
    auto s = net::Server::listen(std::move(o));
    EXPECT_TRUE(s.ok());
    server_ = std::move(s).value();
    server_->start();
    // The origin names localhost; the navigation test reaches the same server under another origin
    // by swapping in 127.0.0.1.
    origin_ = "http://localhost:" + std::to_string(server_->port());
    webview::Options wo;
    wo.allowedOrigin = origin_;
    wo.softwareRendering = webview::renderingInSoftware();
    // Tests check view() against null before binding, so a failed creation ends them at once.
    wv_ = webview::New(wo);
  }

  webview::WebView* view() { return wv_.get(); }
  const std::string& origin() const { return origin_; }

  std::string run(const std::string& path = "/") {
    // report is bound here, after the tests' own bindings; it stores its text argument and posts
    // Terminate through Dispatch onto the loop instead of stopping the loop from inside the call.
    EXPECT_TRUE(wv_->Bind("report", [this](const std::string& args) {
      report_ = webview::stringArgument(args);
      wv_->Dispatch([this] { wv_->Terminate(); });
      return base::Result<base::Json>(base::Json("ok"));
    }).ok());
    base::OneShot finished;
    // The guard stops the loop if no report arrives within 30 seconds, leaving report_ empty so
    // that run returns "".
    std::thread guard([&] {
      if (!finished.waitFor(30s)) wv_->Dispatch([this] { wv_->Terminate(); });
    });
    wv_->Navigate(origin_ + path);
    wv_->Run();
    // Firing before the join lets the guard return at once instead of waiting out its 30 seconds;
    // the join is needed because the guard captures locals by reference.
    finished.fire();
    guard.join();
    return report_;
  }

 private:
  TempDir home_;
  std::string page_;
  std::unique_ptr<net::Server> server_;
  std::string origin_;
  std::unique_ptr<webview::WebView> wv_;
  std::string report_;
};

// The page script fills r; an exception lands in r.error, and report gets r as JSON text either
// way, so each test sees which step threw.
std::string pageWith(const std::string& script) {
  return "<!DOCTYPE html><html><body><script>(async function(){var r={};try{" + script +
         "}catch(e){r.error=String(e);}report(JSON.stringify(r));})();</script></body></html>";
}

TEST(Bridge, ThemeRoundTripArgumentsAndErrors) {
  BridgeHarness h(pageWith(
      "r.initial=await getTheme();r.set=await setTheme('light');r.after=await getTheme();"
      "r.system=await setTheme('system');r.afterSystem=await getTheme();"
      "r.noArgs=await echo();r.path=await echo('/tmp/a.mp4');r.number=await echo(5);"
      "try{await failing();r.failing='resolved';}catch(e){r.failing=String(e);}"
      "r.seq=window.__nrv_seq;"));
  ASSERT_NE(h.view(), nullptr);
  ASSERT_TRUE(h.view()->Bind("getTheme", app::bridgeGetTheme).ok());
  ASSERT_TRUE(h.view()->Bind("setTheme", app::bridgeSetTheme).ok());
  std::string themeAfterSet;
  ASSERT_TRUE(h.view()->Bind("echo", [](const std::string& args) {
    return base::Result<base::Json>(base::Json(webview::stringArgument(args)));
  }).ok());
  ASSERT_TRUE(h.view()->Bind("failing", [](const std::string&) {
    return base::Result<base::Json>(base::makeError("disk full"));
  }).ok());
  auto r = base::parseJson(h.run()).valueOr(base::Json());
  EXPECT_FALSE(r.contains("error")) << r;
  EXPECT_EQ(base::getString(r, "initial"), "system");
  EXPECT_EQ(base::getString(r, "set"), "ok");
  EXPECT_EQ(base::getString(r, "after"), "light");
  EXPECT_EQ(base::getString(r, "system"), "ok");
  EXPECT_EQ(base::getString(r, "afterSystem"), "system");
  EXPECT_EQ(app::loadConfig().theme, "") << "\"system\" is stored as no theme";
  // A function taking one text, called with no arguments, gets the empty array's text.
  EXPECT_EQ(base::getString(r, "noArgs"), "[]");
  EXPECT_EQ(base::getString(r, "path"), "/tmp/a.mp4");
  // echo(5) passes a number, and stringArgument yields "" for it.
  EXPECT_EQ(base::getString(r, "number"), "");
  EXPECT_EQ(base::getString(r, "failing"), "disk full");
  // Nine bridge calls come before this line (three getTheme, two setTheme, three echo, one
  // failing), and the counter reads 9, one per call.
  EXPECT_EQ(base::getInt(r, "seq"), 9);
}

TEST(Bridge, CallsSettleInTheOrderTheyFinish) {
  // The first call finishes only after the page has seen the second's result.
  BridgeHarness h(pageWith(
      "var order=[];var ids=[];"
      "var a=first().then(function(v){order.push(v);});"
      "ids.push(window.__nrv_seq);"
      "var b=second().then(function(v){order.push(v);return secondSeen();});"
      "ids.push(window.__nrv_seq);"
      "await Promise.all([a,b]);r.order=order;r.ids=ids;"));
  ASSERT_NE(h.view(), nullptr);
  // Shared so that both handlers hold the same OneShot: first blocks until secondSeen fires it,
  // and the page calls secondSeen only after second's promise resolved, so second must settle
  // while first is still running.
  auto seen = std::make_shared<base::OneShot>();
  ASSERT_TRUE(h.view()->Bind("first", [seen](const std::string&) {
    EXPECT_TRUE(seen->waitFor(20s));
    return base::Result<base::Json>(base::Json("first"));
  }).ok());
  ASSERT_TRUE(h.view()->Bind("second", [](const std::string&) {
    return base::Result<base::Json>(base::Json("second"));
  }).ok());
  ASSERT_TRUE(h.view()->Bind("secondSeen", [seen](const std::string&) {
    seen->fire();
    return base::Result<base::Json>(base::Json(nullptr));
  }).ok());
  auto r = base::parseJson(h.run()).valueOr(base::Json());
  EXPECT_FALSE(r.contains("error")) << r;
  EXPECT_EQ(r["order"], (base::Json{"second", "first"}));
  ASSERT_TRUE(r["ids"].is_array());
  // Each call takes the next sequence number, so the two recorded values differ by one.
  EXPECT_EQ(r["ids"][1].get<int>(), r["ids"][0].get<int>() + 1);
}

TEST(Bridge, NavigationAwayFromThePageIsRefused) {
  // The same page is served at every path; only the first load navigates away
  // (to the same server under another origin) and then reports where it is.
  BridgeHarness h(
      "<!DOCTYPE html><html><body><script>"
      "if(location.pathname==='/start'){location.href=location.href.replace('localhost','127.0.0.1')+'-moved';"
      "setTimeout(function(){report(location.href);},1500);}"
      "else{report('navigated to '+location.href);}"
      "</script></body></html>");
  ASSERT_NE(h.view(), nullptr);
  // The refused navigation leaves the page at /start, where the timer reports its own address
  // after 1.5 seconds.
  EXPECT_EQ(h.run("/start"), h.origin() + "/start");
}

}  // namespace
}  // namespace norvane::testing
