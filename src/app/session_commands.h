// The page's commands that open, switch and close viewer sessions.
#pragma once

namespace norvane::app {

// connect_remote, switch_session and close_session. Called at start-up
// before pages are served.
void registerSessionCommands();

}  // namespace norvane::app
