#include "app/ossignals.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "app/mainloop.h"
#include "base/task.h"

namespace norvane::app {
namespace {

// The handler only writes the signal number into this pipe; the signal task
// reads it. A handler (rather than sigwait) is needed because libraries
// start threads of their own that unblock every signal (the web engine
// does), and a process-directed signal may land on any of them.
int signalPipe[2] = {-1, -1};

sigset_t shutdownSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

void onShutdownSignal(int sig) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  (void)!::write(signalPipe[1], &b, 1);  // full pipe: a signal is already waiting
  errno = saved;
}

}  // namespace

void blockShutdownSignals() {
  sigset_t set = shutdownSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A peer that goes away mid-write must give an error, not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  if (::pipe2(signalPipe, O_CLOEXEC) == 0) {
    ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction sa {};
    sa.sa_handler = onShutdownSignal;
    sigfillset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
  }
}

void startSignalTask() {
  base::startTask("os-signals", [] {
    // This thread is always there to take the signals, even before any
    // library thread exists.
    sigset_t set = shutdownSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    bool first = true;
    for (;;) {
      unsigned char b = 0;
      ssize_t n = ::read(signalPipe[0], &b, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      if (first) {
        first = false;
        quitMainLoop();
      }
    }
  });
}

}  // namespace norvane::app
