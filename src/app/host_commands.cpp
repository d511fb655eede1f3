/*
 * Page command handlers for the host side, added to the UI command table under fixed names by
 * registerHostCommands. The three password commands first change hostPassword or hostPassLocked
 * under globalMu, then share afterPasswordChange, which snapshots both values, saves them, answers
 * the asking page and pushes the password to the relay. The code and name commands re-register
 * with the relay, and the file-view commands store or look up the local and remote folders for one
 * host.
 */
#include "app/host_commands.h"

#include <mutex>

#include "app/config.h"
#include "app/credentials.h"
#include "app/globals.h"
#include "app/host_registration.h"
#include "app/host_state.h"
#include "app/locks.h"
#include "app/ui_commands.h"
#include "base/json.h"
#include "base/log.h"

namespace norvane::app {
namespace {

using protocol::SignalMessage;

void regenCode(PageConn& asker, const base::Json&) {
  // regenerateHostCode also re-registers with the relay and updates the title; only the asking
  // page gets the reply here.
  const std::string code = regenerateHostCode();
  sendJSON(asker, base::OrderedJson{{"type", "code_update"}, {"code", code}});
}

// The password commands change the password under globalMu, then all of them
// store it, answer the page and tell the relay, even when nothing changed.
void afterPasswordChange(PageConn& asker) {
  std::string password;
  bool locked = false;
  {
    std::lock_guard lock(globalMu);
    password = hostPassword;
    locked = hostPassLocked;
  }
  savePassConfig();
  sendJSON(asker, base::OrderedJson{{"type", "password_update"}, {"password", password}, {"locked", locked}});
  SignalMessage m;
  m.type = protocol::MsgUpdatePassword;
  m.password = password;
  sendToHostRelay(m);
}

void regenPassword(PageConn& asker, const base::Json&) {
  {
    std::lock_guard lock(globalMu);
    // While the password is locked the current one is kept, yet the reply and the relay update
    // still go out.
    if (!hostPassLocked) hostPassword = genPassword();
  }
  afterPasswordChange(asker);
}

void setPassword(PageConn& asker, const base::Json& msg) {
  std::string password = base::getString(msg, "password");
  // A missing or empty "password" field yields a generated password.
  if (password.empty()) password = genPassword();
  {
    std::lock_guard lock(globalMu);
    hostPassword = password;
  }
  afterPasswordChange(asker);
}

void togglePassLock(PageConn& asker, const base::Json&) {
  {
    std::lock_guard lock(globalMu);
    hostPassLocked = !hostPassLocked;
  }
  afterPasswordChange(asker);
}

void setMachineName(PageConn&, const base::Json& msg) {
  const std::string name = base::getString(msg, "name");
  // The asking page gets no reply; the relay gets a fresh register carrying the new name with the
  // current code and password.
  saveMachineName(name);
  SignalMessage reg;
  reg.type = protocol::MsgRegister;
  reg.hostName = name;
  reg.hostOs = "linux";
  {
    std::lock_guard lock(globalMu);
    reg.session = hostSession;
    reg.password = hostPassword;
  }
  sendToHostRelay(reg);
}

void saveFvPathsCommand(PageConn&, const base::Json& msg) {
  saveFVPaths(base::getString(msg, "host_name"), base::getString(msg, "local_path"),
              base::getString(msg, "remote_path"));
}

void loadFvPathsCommand(PageConn& asker, const base::Json& msg) {
  const std::string host = base::getString(msg, "host_name");
  const auto stored = loadFVPaths(host);
  sendJSON(asker, base::OrderedJson{{"type", "fv_paths"},
                                    {"host_name", host},
                                    {"local", stored ? stored->local : ""},
                                    {"remote", stored ? stored->remote : ""}});
}

}  // namespace

void registerHostCommands() {
  registerUICommand("regen_code", regenCode);
  registerUICommand("regen_password", regenPassword);
  registerUICommand("set_password", setPassword);
  registerUICommand("toggle_pass_lock", togglePassLock);
  registerUICommand("set_machine_name", setMachineName);
  registerUICommand("save_fv_paths", saveFvPathsCommand);
  registerUICommand("load_fv_paths", loadFvPathsCommand);
  registerUICommand("reset_decoder", [](PageConn&, const base::Json&) {});
}

}  // namespace norvane::app
