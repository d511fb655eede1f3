/*
 * Defines the process-wide state that the header declares: captureMethod starts as "auto", every
 * bool starts false, and every other string starts empty.
 */
#include "app/globals.h"

namespace norvane::app {

std::string hostSession;
std::string hostPassword;
bool hostPassLocked = false;
std::string autoConnectCode;
std::string autoConnectPass;

bool headlessMode = false;
bool startMinimized = false;
std::string globalRelayURL;
bool betaUpdatesEnabled = false;
std::string captureMethod = "auto";
std::string uiPort;
std::string uiTheme;
bool uiDevToolsEnabled = false;

}  // namespace norvane::app
