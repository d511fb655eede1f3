/*
 * Runs the program from the raw command line to exit. runMain pre-scans the arguments for early
 * exits and opens the rotating log unless headless. It then calls startAfterLog inside a
 * catch-all, so an escaping exception is logged and ends with status 1. startAfterLog parses the
 * flags and settles the capture method, the link's auto-connect target and the host's code and
 * password in the shared globals. It then registers the page commands, opens the local server and
 * window, starts peers, registration and the signal task, and blocks in the main loop until the
 * orderly shutdown; its result becomes the exit status.
 */
#include "app/startup.h"

#include <unistd.h>

#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/config.h"
#include "app/credentials.h"
#include "app/endpoint.h"
#include "app/flags.h"
#include "app/globals.h"
#include "app/history.h"
#include "app/history_commands.h"
#include "app/host_peers.h"
#include "app/host_registration.h"
#include "app/host_commands.h"
#include "app/remote_commands.h"
#include "app/local_server.h"
#include "app/locks.h"
#include "app/logwriter.h"
#include "app/mainloop.h"
#include "app/ossignals.h"
#include "app/paths.h"
#include "app/rawargs.h"
#include "app/session_commands.h"
#include "app/shutdown.h"
#include "app/window.h"
#include "base/log.h"
#include "capture/capture.h"
#include "base/text.h"
#include "base/task.h"
#include "version/version.h"

namespace norvane::app {
namespace {

// The write's result is discarded, so a short or failed write to standard error is not retried.
void writeStderr(const std::string& text) { (void)!::write(STDERR_FILENO, text.data(), text.size()); }

// readlink adds no terminator, so only the n bytes it reports are copied; a failure or an empty
// result yields an empty path.
std::string executablePath() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Removes what a self-update leaves behind: "<executable>.old".
void cleanupOldExecutable() {
  // Without a known executable path there is nothing to look for.
  std::string exe = executablePath();
  if (exe.empty()) return;
  std::string old = exe + ".old";
  // Logs only when the file existed and was removed; a failed unlink stays silent.
  if (::access(old.c_str(), F_OK) == 0 && ::unlink(old.c_str()) == 0) {
    base::logf("[SELF-UPDATE] cleaned up old exe: {}", old);
  }
}

// Example: headless with "auto" becomes "gdi", and a non-headless "foo" becomes "auto". Whatever
// was asked for, the returned name is the capture layer's effective method, not the request.
std::string resolveCaptureMethod(std::string capture) {
  if (headlessMode && (capture == "auto" || capture == "dxgi")) {
    base::logLine("headless: forcing GDI capture for pre-login mode");
    capture = "gdi";
  }
  // The elevated restart's saved capture method is applied here once
  // elevated restarts exist.
  if (capture != "gdi" && capture != "dxgi") capture = "auto";
  // When the first initialisation fails, GDI is tried once and that second result is not checked.
  if (auto init = capture::InitCapture(capture); !init) {
    base::logf("capture init failed ({}), falling back to GDI", init.error());
    capture = "gdi";
    (void)capture::InitCapture(capture);
  }
  capture = capture::EffectiveMethod();
  base::logf("Capture method: {}", capture);
  return capture;
}

// A stored password survives restarts only when it is locked and non-empty; otherwise a fresh one
// replaces it. The code and both password fields change together under globalMu.
void establishCodeAndPassword() {
  std::string code = loadOrGenerateCode();
  auto stored = loadPassConfig();
  {
    std::lock_guard lock(globalMu);
    hostSession = code;
    if (stored && stored->Locked && !stored->Password.empty()) {
      hostPassword = stored->Password;
      hostPassLocked = true;
    } else {
      hostPassword = genPassword();
      hostPassLocked = false;
    }
  }
  // Saved after globalMu is released, whichever branch chose the password.
  savePassConfig();
  base::logf("Code: {}, Password generated", code);
}

// Steps from the flags on; returns the exit status.
int startAfterLog(const std::vector<std::string>& argv, const rawScan& scan) {
  base::logLine("Norvane starting...");
  base::logf("Norvane version: {}", version::Version());
  // The link scheme is registered with the desktop here once link hand-off exists.
  cleanupOldExecutable();

  const std::string defaultRelay = defaultRelayEndpoint();
  // Drops the program name. runMain guarantees argv has at least one element, so argv[0] below is
  // always valid.
  const std::vector<std::string> args(argv.begin() + 1, argv.end());
  flagOutcome flags = parseFlags(args, defaultRelay);
  if (flags.kind == flagOutcome::help) {
    writeStderr(flagUsage(argv[0], defaultRelay));
    // Help exits 0 and a flag error exits 2, both with the usage text on standard error.
    return 0;
  }
  if (flags.kind == flagOutcome::error) {
    writeStderr(flags.message + "\n" + flagUsage(argv[0], defaultRelay));
    return 2;
  }
  const flagValues& f = flags.values;
  // A secure-input helper or worker request ends here with status 0.
  if (!f.secureInputHelper.empty() || !f.secureInputWorker.empty()) return 0;

  startMinimized = f.minimized;
  // headlessMode must be set before resolveCaptureMethod, which reads it.
  headlessMode = f.headless;
  captureMethod = resolveCaptureMethod(f.capture);

  globalRelayURL = f.relay;
  betaUpdatesEnabled = loadConfig().betaUpdates;
  std::vector<std::string> shown;
  // Each argument passes through maskLinkSecrets before it is logged.
  for (const auto& a : argv) shown.push_back(maskLinkSecrets(a));
  base::logf("os.Args: {}", base::joinList(shown));

  if (!f.elevateResume.empty()) {
    // Elevated restarts take over the session from the state file once they exist.
    base::logLine("elevate-resume: elevated restart is not available in this build, starting normally");
  }
  // The link's code and password become the auto-connect target under globalMu, then go into the
  // history outside the lock.
  if (scan.link && !scan.link->code.empty()) {
    std::lock_guard lock(globalMu);
    autoConnectCode = scan.link->code;
    autoConnectPass = scan.link->pass;
  }
  if (scan.link && !scan.link->code.empty()) {
    base::logf("Auto-connect from link: code={}", scan.link->code);
    addHistoryEntry(scan.link->code, scan.link->pass);
  }
  establishCodeAndPassword();

  // By the time a headless run exits here with 1, the code and password are already established
  // and saved.
  if (headlessMode) {
    base::logLine("headless: host mode is not available in this build");
    return 1;
  }
  // Stopping a running headless host comes here once headless hosting exists.
  registerHostCommands();
  registerHistoryCommands();
  registerSessionCommands();
  registerRemoteCommands();
  // The page commands are registered above, before this listen, so no page message arrives before
  // its handler exists.
  if (auto listening = startLocalServerListening(static_cast<int>(f.port)); !listening) {
    base::logf("listen: {}", listening.error());
    return 1;
  }
  if (auto window = createMainWindow(f.enableDevtools); !window) {
    base::logLine(window.error());
    return 1;
  }
  // Viewers' offers arrive as soon as the host is registered.
  if (auto peers = startHostPeers(); !peers) base::logf("WebRTC: {}", peers.error());
  // A failure to start host peers is only logged. Registration with the relay is skipped when an
  // elevate-resume value was passed.
  if (f.elevateResume.empty()) startHostRegistration(globalRelayURL);
  startSignalTask();
  // Blocks until the main loop ends; the shutdown then runs on the same thread before 0 is
  // returned.
  runMainLoop();
  orderlyShutdown();
  return 0;
}

}  // namespace

int runMain(int argc, char** argv) {
  blockShutdownSignals();
  initPaths();
  std::vector<std::string> argvList(argv, argv + argc);
  // An empty argv gets a placeholder name so argv[0] and the slice after it stay valid.
  if (argvList.empty()) argvList.push_back("norvane");
  const rawScan scan = prescanArgs({argvList.begin() + 1, argvList.end()});
  // Early-exit modes return before any log file is opened.
  switch (scan.exit) {
    case rawExit::sendSas:
      writeStderr("[send-sas] not supported on Linux\n");
      return 0;
    case rawExit::preloginLauncher:
      base::logLine("prelogin-launcher: not supported on Linux");
      return 0;
    case rawExit::secureInput:
      return 0;
    case rawExit::none:
      break;
  }
  // The single-instance decision and link hand-off come here once they exist.

  std::shared_ptr<rotatingWriter> logWriter;
  // In headless runs no log file is opened, and lines go to standard error.
  if (!scan.headless) {
    auto opened = newRotatingWriter(logFile);
    if (opened) {
      logWriter = *opened;
      base::setLogOutput(logWriter);
      // Standard error is pointed at the log file's descriptor, so output written directly to it
      // lands in the same file.
      redirectStderrToFile(logWriter->fd());
      logWriter->followStderr(true);
    }
  }
  // Stays 1 when startAfterLog throws, so an escaped exception exits with failure.
  int status = 1;
  try {
    status = startAfterLog(argvList, scan);
  } catch (const std::exception& e) {
    base::logf("PANIC: {}", e.what());
  } catch (...) {
    base::logLine("PANIC: unknown exception");
  }
  // The log file is closed last, after any panic line has been written.
  if (logWriter) (void)logWriter->Close();
  return status;
}

}  // namespace norvane::app
