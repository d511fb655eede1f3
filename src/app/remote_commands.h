// The page's commands that act on the remote host of the active viewer
// session through its control channel: input, the viewport, Ctrl+Alt+Del,
// screenshots, the stream format and the clipboard switch.
#pragma once

#include <atomic>

namespace norvane::app {

// Input commands that found no open control channel.
extern std::atomic<int> inputDropCount;

// Registers the handlers; called once at start-up before pages connect.
void registerRemoteCommands();

}  // namespace norvane::app
