#pragma once

namespace norvane::app {

// The orderly shutdown after the main loop has ended: closes connections,
// clears the recorded port and logs "Norvane exiting.".
void orderlyShutdown();

}  // namespace norvane::app
