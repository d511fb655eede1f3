/*
 * Keeps one table mapping command type to handler, seeded with a few built-in commands and
 * extended by registerUICommand. handleUICommand parses each page message, looks up its type under
 * tableMu and calls the handler. Plain handlers are wrapped so that every entry also accepts the
 * original text.
 */
#include "app/ui_commands.h"

#include <map>
#include <mutex>

#include "app/globals.h"
#include "app/host_signal.h"
#include "base/log.h"
#include "base/text.h"

namespace norvane::app {
namespace {

// The page's diagnostics get a bounded line each.
constexpr size_t kMaxJsLog = 4096;

void jsLog(PageConn&, const base::Json& msg) {
  std::string text;
  // A non-string "msg" is logged in its JSON form; a missing one logs an empty line.
  if (msg.contains("msg")) text = msg["msg"].is_string() ? msg["msg"].get<std::string>() : base::dumpJson(msg["msg"]);
  // Longer text is cut to 4096 bytes plus "...".
  if (text.size() > kMaxJsLog) text = text.substr(0, kMaxJsLog) + "...";
  base::logf("[JS] {}", text);
}

void getBetaUpdates(PageConn& asker, const base::Json&) {
  base::OrderedJson m = base::OrderedJson::object();
  m["type"] = "beta_updates_state";
  m["enabled"] = betaUpdatesEnabled;
  sendJSON(asker, m);
}

// The answer to a password-less join goes back to the relay.
void approveJoinCommand(PageConn&, const base::Json& msg) { approveJoin(base::getString(msg, "request_id")); }
void rejectJoinCommand(PageConn&, const base::Json& msg) { rejectJoin(base::getString(msg, "request_id")); }

std::mutex tableMu;  // guards table
uiTextCommandHandler withoutText(uiCommandHandler handler) {
  return [handler = std::move(handler)](PageConn& asker, const base::Json& msg, std::string_view) {
    handler(asker, msg);
  };
}

// The static table is built once, on first use; both callers hold tableMu around every access.
std::map<std::string, uiTextCommandHandler, std::less<>>& table() {
  // The rest of the command set is registered by its own parts.
  static std::map<std::string, uiTextCommandHandler, std::less<>> t{
      {"js_log", withoutText(jsLog)},
      {"get_beta_updates", withoutText(getBetaUpdates)},
      {"approve_join", withoutText(approveJoinCommand)},
      {"reject_join", withoutText(rejectJoinCommand)},
  };
  return t;
}

}  // namespace

void registerUICommand(const std::string& type, uiCommandHandler handler) {
  registerUICommand(type, withoutText(std::move(handler)));
}

void registerUICommand(const std::string& type, uiTextCommandHandler handler) {
  std::lock_guard lock(tableMu);
  // A second registration of the same type replaces the first.
  table()[type] = std::move(handler);
}

std::string anyMember(const base::Json& msg, std::string_view key) {
  if (!msg.is_object()) return "<nil>";
  auto it = msg.find(key);
  if (it == msg.end()) return "<nil>";
  if (it->is_string()) return it->get<std::string>();
  return base::dumpJson(*it);
}

void handleUICommand(PageConn& asker, std::string_view text) {
  auto parsed = base::parseJson(text);
  // Text that is not a JSON object, or that has no string "type", is dropped without a log line.
  if (!parsed || !parsed->is_object()) return;
  if (!parsed->contains("type") || !(*parsed)["type"].is_string()) return;
  const std::string type = base::getString(*parsed, "type");
  base::logf("handleLocalWS: received message type={}", base::quote(type));
  uiTextCommandHandler handler;
  {
    std::lock_guard lock(tableMu);
    auto it = table().find(type);
    if (it == table().end()) return;
    // The handler is copied and then called after tableMu is released. A handler can therefore
    // register commands without deadlocking, and a slow handler does not block other dispatch.
    handler = it->second;
  }
  handler(asker, *parsed, text);
}

}  // namespace norvane::app
