#include "app/ossignals.h"

#include <pthread.h>
#include <signal.h>

#include "app/mainloop.h"
#include "base/task.h"

namespace norvane::app {
namespace {

sigset_t shutdownSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void blockShutdownSignals() {
  sigset_t set = shutdownSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A peer that goes away mid-write must give an error, not end the process.
  ::signal(SIGPIPE, SIG_IGN);
}

void startSignalTask() {
  base::startTask("os-signals", [] {
    sigset_t set = shutdownSignals();
    bool first = true;
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      if (first) {
        first = false;
        quitMainLoop();
      }
    }
  });
}

}  // namespace norvane::app
