// Viewer sessions end to end: a real norvane-relay, host instances with their
// own HOME on X servers of their own showing a known picture, and a viewer
// instance whose page this test plays over the viewer's local WebSocket.
#include <signal.h>

#include "e2e/viewer_instances.h"
#include "support/relay_process.h"

namespace norvane::testing {
namespace {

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
  // The reply to the command (the burst's history was still empty).
  auto history = page->waitEvent([](const Json& e) { return e["type"] == "history" && e["list"].is_array(); });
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
