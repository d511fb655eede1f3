// Process-wide state set up at start-up. Each item names what guards it.
#pragma once

#include <string>

namespace norvane::app {

// Guarded by globalMu.
extern std::string hostSession;     // the host's session code
extern std::string hostPassword;    // the host's connection password
extern bool hostPassLocked;         // the user has fixed the password
extern std::string autoConnectCode; // a link's code, consumed by the first page
extern std::string autoConnectPass; // a link's password, consumed with the code

// Written on the main thread during start-up before any task is started;
// read-only afterwards.
extern bool headlessMode;
extern bool startMinimized;
extern std::string globalRelayURL;
extern bool betaUpdatesEnabled;
extern std::string captureMethod;  // the capture method asked for (normalised)
extern std::string uiPort;
extern std::string uiTheme;
extern bool uiDevToolsEnabled;

}  // namespace norvane::app
