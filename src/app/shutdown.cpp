#include "app/shutdown.h"

#include <memory>
#include <mutex>

#include "app/agent_connect.h"
#include "app/config.h"
#include "app/host_agents.h"
#include "app/host_state.h"
#include "app/locks.h"
#include "base/log.h"

namespace norvane::app {

void orderlyShutdown() {
  closeAllHostAgents();
  closeAllAgentSessions();
  std::shared_ptr<signal::Client> relay;
  {
    std::lock_guard lock(globalMu);
    relay = hostSigClient;
  }
  if (relay) relay->Close();
  removePortFromConfig();
  base::logLine("Norvane exiting.");
  // A running headless host is asked to stop here once headless mode exists.
}

}  // namespace norvane::app
