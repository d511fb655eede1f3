#include "app/host_control.h"

#include <functional>
#include <map>
#include <string_view>

#include "base/json.h"
#include "base/log.h"

namespace norvane::app {
namespace {

using controlHandler = std::function<void(const std::string& agentID, const base::Json& msg)>;

// HOOK: the remote-control work fills this table (input, clipboard, file
// transfer, stream settings). Until then every message is ignored.
const std::map<std::string, controlHandler, std::less<>>& controlHandlers() {
  static const std::map<std::string, controlHandler, std::less<>> table;
  return table;
}

}  // namespace

void dispatchHostControlMessage(const std::string& agentID, const std::string& data, bool isText) {
  if (!isText) return;
  auto msg = base::parseJson(data);
  if (!msg || !msg->is_object()) return;
  const std::string type = base::getString(*msg, "type");
  auto it = controlHandlers().find(type);
  if (it == controlHandlers().end()) return;
  it->second(agentID, *msg);
}

}  // namespace norvane::app
