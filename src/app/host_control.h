// The dispatcher of the messages viewers send on their "control" channels.
#pragma once

#include <string>

namespace norvane::app {

// One message from the viewer `agentID`; runs on that viewer's connection
// thread, one message at a time.
void dispatchHostControlMessage(const std::string& agentID, const std::string& data, bool isText);

}  // namespace norvane::app
