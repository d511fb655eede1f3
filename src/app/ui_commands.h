// The commands a page sends over its WebSocket: one JSON object per text
// message, dispatched on its "type". Types without a handler are ignored.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/pages.h"
#include "base/json.h"

namespace norvane::app {

using uiCommandHandler = std::function<void(PageConn& asker, const base::Json& msg)>;
// For commands that pass the page's text on as it came (input to the remote
// host): the decoded message and its original text.
using uiTextCommandHandler = std::function<void(PageConn& asker, const base::Json& msg, std::string_view text)>;

// Handles one text message from `asker`, on its connection's reader.
void handleUICommand(PageConn& asker, std::string_view text);

// Adds or replaces the handler of a command type. The command set registers
// its handlers at start-up, before the local server serves.
void registerUICommand(const std::string& type, uiCommandHandler handler);
void registerUICommand(const std::string& type, uiTextCommandHandler handler);

// A member the page sends as text, read the lenient way: a string as it is,
// a missing member as "<nil>", anything else in its JSON form.
std::string anyMember(const base::Json& msg, std::string_view key);

}  // namespace norvane::app
