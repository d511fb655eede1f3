// The page's commands about this machine as a host: its code, password and
// name, and the file view's remembered folders.
#pragma once

namespace norvane::app {

// Registers the handlers; called once at start-up before pages connect.
void registerHostCommands();

}  // namespace norvane::app
