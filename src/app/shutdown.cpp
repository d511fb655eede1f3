#include "app/shutdown.h"

#include "app/config.h"
#include "base/log.h"

namespace norvane::app {

void orderlyShutdown() {
  // The host's peer connections, the active viewer connection and the host's
  // relay connection are closed here once those parts exist.
  removePortFromConfig();
  base::logLine("Norvane exiting.");
  // A running headless host is asked to stop here once headless mode exists.
}

}  // namespace norvane::app
