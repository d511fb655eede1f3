/*
 * Registers the page's viewer-session commands. connect_remote records the target in history and
 * favourites, refreshes the asking page and starts the agent on its own task. switch_session and
 * close_session act on the session_id member of the message.
 */
#include "app/session_commands.h"

#include <mutex>

#include "app/agent_connect.h"
#include "app/agent_sessions.h"
#include "app/globals.h"
#include "app/history.h"
#include "app/host_registration.h"
#include "app/locks.h"
#include "app/ui_commands.h"
#include "base/log.h"
#include "base/task.h"
#include "base/text.h"

namespace norvane::app {
namespace {

void connectRemote(PageConn& asker, const base::Json& msg) {
  const std::string code = anyMember(msg, "code");
  const std::string password = anyMember(msg, "password");
  base::logf("handleLocalWS: connect_remote code={}", code);
  regenerateIfOwnCode(code, "connect_remote");
  // The current session's state is saved from the globals before the new target is recorded or
  // started.
  saveActiveSessionFromGlobals();
  addHistoryEntry(code, password);
  // The favourites list is sent only when updateFavoritePass reports that it changed; history is
  // sent every time.
  if (updateFavoritePass(code, password)) sendJSON(asker, favoritesMessage());
  sendJSON(asker, historyMessage());
  // Code and password are copied into the task, which keeps running after this handler returns, so
  // the page's handler does not wait for the connection.
  base::startTask("agent-session", [code, password] { startAgent(code, password); });
}

void switchSession(PageConn&, const base::Json& msg) {
  const std::string id = base::getString(msg, "session_id");
  // The id "home" switches to the home view, and an empty or missing session_id is ignored.
  if (id == "home") {
    switchToHome();
  } else if (!id.empty()) {
    switchToSession(id);
  }
}

void closeSession(PageConn&, const base::Json& msg) {
  const std::string id = base::getString(msg, "session_id");
  if (!id.empty()) stopAgentSession(id);
}

}  // namespace

void registerSessionCommands() {
  registerUICommand("connect_remote", connectRemote);
  registerUICommand("switch_session", switchSession);
  registerUICommand("close_session", closeSession);
}

}  // namespace norvane::app
