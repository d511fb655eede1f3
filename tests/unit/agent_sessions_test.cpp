// The registry of viewer sessions, the active session and its mirrors.
#include <gtest/gtest.h>

#include <mutex>

#include "app/agent_sessions.h"
#include "app/locks.h"
#include "app/pages.h"
#include "support/recording_page.h"

namespace norvane::app {
namespace {

// The session registry and the mirror globals are process-wide. TearDown therefore deletes every
// session, clears the active identifier and resets the mirrors for the next test. SetUp registers
// a RecordingPage under "page" to capture broadcasts.
class Sessions : public ::testing::Test {
 protected:
  void SetUp() override { addBrowserConn("page", page); }
  void TearDown() override {
    removeBrowserConn("page");
    for (const auto& s : getAllAgentSessions()) deleteAgentSession(s->ID);
    setActiveAgentSession("");
    syncGlobalsFromSession(nullptr);
  }
  // Registers a session whose code is "code-" followed by the id, with password "pw".
  AgentSessionPtr add(const std::string& id) {
    auto s = std::make_shared<AgentSession>(id, "code-" + id, "pw", "");
    addAgentSession(s);
    return s;
  }
  std::shared_ptr<testing::RecordingPage> page = std::make_shared<testing::RecordingPage>();
};

TEST_F(Sessions, EmptyListAndStatusOfEachSession) {
  EXPECT_EQ(base::dumpJson(sessionListMessage()), R"({"type":"session_list","sessions":[],"active_id":""})");
  auto a = add("s1");
  auto b = add("s2");
  auto c = add("s3");
  auto d = add("s4");
  // The expected list below maps ICEConnected 0 to connecting, 1 to connected and 2 to
  // disconnected.
  b->ICEConnected = 1;
  c->ICEConnected = 2;
  d->ICEConnected = 1;
  d->InReconnect = 1;  // a restarting host is "reconnecting" whatever its ICE state
  {
    // Host and display names are written under globalMu, the lock the session fields share with
    // the mirrors.
    std::lock_guard lock(globalMu);
    a->HostName = "box";
    a->DisplayName = "Office";
  }
  setActiveAgentSession("s2");
  EXPECT_EQ(base::dumpJson(sessionListMessage()),
            R"({"type":"session_list","sessions":[)"
            R"({"id":"s1","code":"code-s1","status":"connecting","host_name":"box","display_name":"Office","active":false},)"
            R"({"id":"s2","code":"code-s2","status":"connected","host_name":"","display_name":"","active":true},)"
            R"({"id":"s3","code":"code-s3","status":"disconnected","host_name":"","display_name":"","active":false},)"
            R"({"id":"s4","code":"code-s4","status":"reconnecting","host_name":"","display_name":"","active":false}],)"
            R"("active_id":"s2"})");
}

TEST_F(Sessions, LookupsAndRemovalOfTheActiveSession) {
  EXPECT_EQ(getAgentSession(""), nullptr);
  EXPECT_EQ(getAgentSession("s9"), nullptr);
  EXPECT_TRUE(isActiveSession("")) << "no session active: the empty identifier is the active one";
  auto a = add("s1");
  setActiveAgentSession("s1");
  EXPECT_EQ(getActiveAgentSession(), a);
  EXPECT_TRUE(isActiveSession("s1"));
  EXPECT_FALSE(isActiveSession(""));
  EXPECT_TRUE(isRegistered(a));
  // Deleting returns the removed record once and nullptr after that; removing the active session
  // also clears the active identifier.
  EXPECT_EQ(deleteAgentSession("s1"), a);
  EXPECT_EQ(deleteAgentSession("s1"), nullptr);
  EXPECT_FALSE(isActiveSession("s1"));
  EXPECT_EQ(getActiveSessionID(), "");
  EXPECT_FALSE(isRegistered(a));
  // A new record under a reused identifier is not the old one.
  add("s1");
  EXPECT_FALSE(isRegistered(a));
}

TEST_F(Sessions, LeavingAndComingBackRestoresTheSessionsState) {
  auto a = add("s1");
  auto b = add("s2");
  setActiveAgentSession("s1");
  // The globals mirror the active session. setRemoteSizeIfActive writes the globals only for the
  // active session, and only the record for any other session.
  syncGlobalsFromSession(a);
  a->setRemoteSizeIfActive(1920, 1080);
  b->setRemoteSizeIfActive(800, 600);  // not active: only its record
  {
    std::lock_guard lock(globalMu);
    EXPECT_EQ(remoteW, 1920);
    EXPECT_EQ(b->RemoteW, 800);
    clipboardEnabled = false;
    remoteCaptureMethod = "gdi";
  }
  // A to B and back.
  saveSessionFromGlobals(a);
  // a's clipboard and capture changes exist only in the globals, so saveSessionFromGlobals must
  // run before the switch or they would be lost.
  setActiveAgentSession("s2");
  syncGlobalsFromSession(b);
  {
    std::lock_guard lock(globalMu);
    EXPECT_EQ(remoteW, 800);
    // b was never changed, so the mirrors now show defaults: clipboard on and no capture method.
    EXPECT_TRUE(clipboardEnabled);
    EXPECT_EQ(remoteCaptureMethod, "");
  }
  saveSessionFromGlobals(b);
  setActiveAgentSession("s1");
  syncGlobalsFromSession(a);
  {
    std::lock_guard lock(globalMu);
    EXPECT_EQ(remoteW, 1920);
    EXPECT_EQ(remoteH, 1080);
    EXPECT_FALSE(clipboardEnabled);
    EXPECT_EQ(remoteCaptureMethod, "gdi");
    // Syncing from a registered session sets agentActive again.
    EXPECT_TRUE(agentActive);
  }
}

TEST_F(Sessions, TheHomeViewResetsTheMirrorsAndTellsThePages) {
  auto a = add("s1");
  setActiveAgentSession("s1");
  syncGlobalsFromSession(a);
  {
    std::lock_guard lock(globalMu);
    clipboardEnabled = false;
    remoteW = 640;
    agentTURNUser = "turnuser";
  }
  // The record checks below show that switchToHome saves the mirrors into the session being left:
  // a ends with clipboard off and width 640. It then resets the mirrors and clears the active
  // identifier.
  switchToHome();
  EXPECT_EQ(getActiveSessionID(), "");
  {
    std::lock_guard lock(globalMu);
    EXPECT_TRUE(clipboardEnabled);
    EXPECT_FALSE(agentActive);
    EXPECT_EQ(remoteW, 0);
    EXPECT_EQ(agentTURNUser, "turnuser") << "the TURN mirrors keep their values";
    EXPECT_FALSE(a->ClipboardEnabled) << "the session left keeps its own switch";
    EXPECT_EQ(a->RemoteW, 640);
  }
  // Exactly one switch broadcast and one list broadcast reach the page, and the list marks no
  // session active.
  auto switched = page->events("session_switched");
  ASSERT_EQ(switched.size(), 1u);
  EXPECT_EQ(switched[0], base::parseJson(R"({"type":"session_switched","session_id":"","home":true})").value());
  auto lists = page->events("session_list");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0]["active_id"], "");
  EXPECT_EQ(lists[0]["sessions"][0]["active"], false);
}

}  // namespace
}  // namespace norvane::app
