// The page's commands about this machine as a host, with their replies and
// what reaches the relay, against a scripted relay.
#include <gtest/gtest.h>

#include <mutex>

#include "app/config.h"
#include "app/credentials.h"
#include "app/globals.h"
#include "app/host_commands.h"
#include "app/host_state.h"
#include "app/locks.h"
#include "app/ui_commands.h"
#include "config_fixture.h"
#include "protocol/signal_message.h"
#include "signal/client.h"
#include "support/log_capture.h"
#include "support/recording_page.h"
#include "support/scripted_ws_server.h"
#include "support/waitfor.h"

namespace norvane::app {
namespace {

using namespace std::chrono_literals;

constexpr const char* kCode = "111-222-333-444-555";

// Fixture for the host-command tests. Each test starts with the commands registered, the machine
// name "box" stored, and a connected relay client placed in hostSigClient, so anything a command
// sends reaches the scripted relay where relayGot() can read it.
class HostCommands : public ConfigFileTest {
 protected:
  void SetUp() override {
    ConfigFileTest::SetUp();
    registerHostCommands();
    saveMachineName("box");
    // Relay messages sent to the host are ignored here, because the tests check only what the
    // commands send to the relay.
    auto client = signal::Connect(relay.url(), [](protocol::SignalMessage) {});
    ASSERT_TRUE(client.ok()) << client.error();
    // The relay must have accepted the client before commands run, so that every text counted
    // later was sent after setup.
    ASSERT_TRUE(relay.waitForClient());
    std::lock_guard lock(globalMu);
    hostSession = kCode;
    hostPassword = "Pass2345";
    hostPassLocked = false;
    // The code, password, lock state and client are set together under globalMu, since the
    // commands read them under that lock.
    hostSigClient = *client;
  }
  void TearDown() override {
    std::shared_ptr<signal::Client> client;
    {
      std::lock_guard lock(globalMu);
      // The client is taken out of the global under the lock, and Close runs after globalMu is
      // released, with hostSigClient already empty.
      client.swap(hostSigClient);
    }
    if (client) client->Close();
    ConfigFileTest::TearDown();
  }

  // What the relay got, as "type:password" or "type:session" items.
  std::vector<std::string> relayGot() {
    std::vector<std::string> out;
    // Decodes each text the relay got. Heartbeat pings and undecodable texts are skipped so that
    // counts reflect only what commands sent. For example, an unregister carries no session and
    // shows as "unregister:".
    for (const auto& t : relay.texts()) {
      auto m = protocol::DecodeSignalMessage(t);
      if (!m || m->type == protocol::MsgRelayPing) continue;
      out.push_back(m->type + ":" + (m->type == protocol::MsgUpdatePassword ? m->password : m->session));
    }
    return out;
  }

  testing::LogCapture log;
  testing::ScriptedWsServer relay;
  testing::RecordingPage page;
};

// Cases run one after another against the same relay. Each case resets the password to "Pass2345"
// and the lock state before sending its command. It then checks the reply, the stored config and
// the one new relay message.
TEST_F(HostCommands, PasswordCommandsReplyStoreAndTellTheRelay) {
  struct Case {
    const char* name;
    bool lockedBefore;
    std::string command;
    bool changes;        // a new password (generated or given)
    std::string given;   // the password that must result, when given
    bool lockedAfter;
  } cases[] = {
      {"regen unlocked", false, R"({"type":"regen_password"})", true, "", false},
      {"regen locked keeps it", true, R"({"type":"regen_password"})", false, "", true},
      {"set given", false, R"({"type":"set_password","password":"MyOwn777"})", true, "MyOwn777", false},
      {"set while locked", true, R"({"type":"set_password","password":"MyOwn777"})", true, "MyOwn777", true},
      {"set empty generates", true, R"({"type":"set_password","password":""})", true, "", true},
      {"set missing generates", false, R"({"type":"set_password"})", true, "", false},
      {"set number generates", false, R"({"type":"set_password","password":5})", true, "", false},
      {"lock", false, R"({"type":"toggle_pass_lock"})", false, "", true},
      {"unlock", true, R"({"type":"toggle_pass_lock"})", false, "", false},
  };
  // Running count of relay items, because relay.texts() keeps everything from earlier cases.
  size_t relayBefore = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(globalMu);
      hostPassword = "Pass2345";
      hostPassLocked = c.lockedBefore;
    }
    testing::RecordingPage asker;
    handleUICommand(asker, c.command);
    auto replies = asker.events("password_update");
    ASSERT_EQ(replies.size(), 1u);
    const std::string password = replies[0]["password"];
    EXPECT_EQ(replies[0]["locked"], c.lockedAfter);
    if (!c.changes) {
      EXPECT_EQ(password, "Pass2345");
    }
    // A generated password must differ from the old one and be 8 characters long.
    if (c.changes && c.given.empty()) {
      EXPECT_NE(password, "Pass2345");
      EXPECT_EQ(password.size(), 8u);
    }
    if (!c.given.empty()) {
      EXPECT_EQ(password, c.given);
    }
    auto stored = loadPassConfig();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->Password, password);
    EXPECT_EQ(stored->Locked, c.lockedAfter);
    // The relay hears about it even when nothing changed.
    ASSERT_TRUE(testing::waitFor([&] { return relayGot().size() == relayBefore + 1; }));
    EXPECT_EQ(relayGot().back(), "update_password:" + password);
    relayBefore = relayGot().size();
  }
  // Checked once after all cases, so no case may have logged the given password.
  EXPECT_FALSE(log.contains("MyOwn777")) << "passwords stay out of the log";
}

// regen_code must store the new code, put it in hostSession and answer once. The relay must get an
// unregister (no session) followed by a register with the new code.
TEST_F(HostCommands, RegenCodeStoresReRegistersAndReplies) {
  handleUICommand(page, R"({"type":"regen_code"})");
  auto replies = page.events("code_update");
  ASSERT_EQ(replies.size(), 1u);
  const std::string code = replies[0]["code"];
  EXPECT_NE(code, kCode);
  EXPECT_EQ(loadCodeFromConfig(), code);
  {
    std::lock_guard lock(globalMu);
    EXPECT_EQ(hostSession, code);
  }
  ASSERT_TRUE(testing::waitFor([&] { return relayGot().size() == 2; }));
  EXPECT_EQ(relayGot(), (std::vector<std::string>{"unregister:", "register:" + code}));
}

// Changing the name re-registers with the current code, password and OS. Nothing is sent back to
// the page.
TEST_F(HostCommands, MachineNameIsStoredAndRegistered) {
  handleUICommand(page, R"({"type":"set_machine_name","name":"Кухня"})");
  EXPECT_EQ(loadMachineName(), "Кухня");
  ASSERT_TRUE(testing::waitFor([&] { return relayGot().size() == 1; }));
  auto m = protocol::DecodeSignalMessage(relay.texts().back());
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->hostName, "Кухня");
  EXPECT_EQ(m->session, kCode);
  EXPECT_EQ(m->password, "Pass2345");
  EXPECT_EQ(m->hostOs, "linux");
  EXPECT_TRUE(page.texts().empty()) << "no answer";
}

// The cases share stored state in order. pc1 is empty before the save and returns the saved paths
// after it, while pc2 stays empty, so paths are kept per host_name. A save gets no reply. The
// backslash is JSON-escaped in the command and is returned in the same escaped form.
TEST_F(HostCommands, FileViewFoldersAreRememberedPerHost) {
  struct Case {
    std::string command;
    std::string reply;  // "" for none
  } cases[] = {
      {R"({"type":"load_fv_paths","host_name":"pc1"})",
       R"({"type":"fv_paths","host_name":"pc1","local":"","remote":""})"},
      {R"({"type":"save_fv_paths","host_name":"pc1","local_path":"/home/a","remote_path":"C:\\Users"})", ""},
      {R"({"type":"load_fv_paths","host_name":"pc1"})",
       R"({"type":"fv_paths","host_name":"pc1","local":"/home/a","remote":"C:\\Users"})"},
      {R"({"type":"load_fv_paths","host_name":"pc2"})",
       R"({"type":"fv_paths","host_name":"pc2","local":"","remote":""})"},
  };
  for (const auto& c : cases) {
    testing::RecordingPage asker;
    handleUICommand(asker, c.command);
    const auto texts = asker.texts();
    if (c.reply.empty()) {
      EXPECT_TRUE(texts.empty()) << c.command;
    } else {
      ASSERT_EQ(texts.size(), 1u) << c.command;
      EXPECT_EQ(texts[0], c.reply);
    }
  }
}

TEST_F(HostCommands, IgnoredMessagesGetNoAnswer) {
  // Covers an ignored known type, an unknown type, a non-string type, a JSON array, invalid JSON
  // and start_recording. None of them may produce a reply.
  for (const char* text : {R"({"type":"reset_decoder"})", R"({"type":"no_such_command"})", R"({"type":5})",
                           R"(["regen_code"])", "not json", R"({"type":"start_recording"})"}) {
    handleUICommand(page, text);
  }
  EXPECT_TRUE(page.texts().empty());
  // The two string types are still logged with their name, even though they get no answer.
  EXPECT_TRUE(log.contains(R"(handleLocalWS: received message type="reset_decoder")"));
  EXPECT_TRUE(log.contains(R"(handleLocalWS: received message type="no_such_command")"));
}

}  // namespace
}  // namespace norvane::app
