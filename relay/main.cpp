// norvane-relay: the relay server that Norvane hosts register with and
// viewers join through. See relay/README.md for the flags.
#include <boost/asio/signal_set.hpp>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "base/log.h"
#include "base/text.h"
#include "base/task.h"
#include "relay/config.h"
#include "relay/flags.h"
#include "relay/listener.h"

namespace {

using namespace norvane;

// Returns the exit status: 0 after help or a normal stop, 2 for a bad flag, file or setting, and 1
// when the listener cannot be opened.
int runRelay(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string program = argc > 0 ? argv[0] : "norvane-relay";
  relay::FlagOutcome flags = relay::parseRelayFlags(args);
  if (flags.kind == relay::FlagOutcome::help) {
    std::cout << relay::relayUsage(program) << std::flush;
    return 0;
  }
  auto usageError = [&](const std::string& message) {
    std::cerr << "norvane-relay: " << message << "\nRun \"" << program << " -help\" for the flags.\n" << std::flush;
    return 2;
  };
  if (flags.kind == relay::FlagOutcome::error) return usageError(flags.message);

  // The file is read over the flag values, skipping keys whose override is set. The environment
  // then replaces the secrets, and only the final combination is validated.
  relay::RelayConfig config = flags.config;
  if (!flags.configPath.empty()) {
    if (auto loaded = relay::loadConfigFile(flags.configPath, flags.overrides, config); !loaded.ok()) {
      return usageError(loaded.error());
    }
  }
  relay::applyEnvironment(
      [](const char* name) {
        // An unset variable and an empty one both reach applyEnvironment as an empty string.
        const char* v = std::getenv(name);
        return std::string(v ? v : "");
      },
      config);
  if (auto valid = relay::validateConfig(config); !valid.ok()) return usageError(valid.error());

  relay::Server server(config);
  if (auto opened = server.open(); !opened.ok()) {
    base::logf("[RELAY] cannot start: {}", opened.error());
    std::cerr << "norvane-relay: " << opened.error() << "\n" << std::flush;
    return 1;
  }
  auto endpoint = server.localEndpoint();
  // An IPv6 address is bracketed so the printed host:port is in the form -listen accepts.
  std::string address = endpoint.address().is_v6() ? fmt::format("[{}]", endpoint.address().to_string())
                                                   : endpoint.address().to_string();
  // The first line of standard output names the bound address, so that
  // scripts and tests that asked for port 0 learn the port.
  std::cout << "listening on " << address << ":" << endpoint.port() << std::endl;

  // When both a secret and a user are set, the log reports time-limited credentials.
  const char* turnMode = config.turn.urls.empty()          ? "none"
                         : !config.turn.secret.empty()     ? "time-limited credentials"
                         : !config.turn.user.empty()       ? "static credentials"
                                                           : "no credentials";
  const char* scheme = config.tlsCert.empty() ? "ws" : "wss";
  base::logf("[RELAY] listening on {}://{}:{}/ws (updates: {}, TURN: {} URL(s), {})", scheme, address,
             endpoint.port(), config.updatesDir.empty() ? "off" : base::quote(config.updatesDir),
             config.turn.urls.size(), turnMode);

  // Signals are awaited on a separate io_context and thread. The handler only calls stop, which
  // makes server.run return on every thread.
  boost::asio::io_context signalContext;
  boost::asio::signal_set signals(signalContext, SIGINT, SIGTERM);
  signals.async_wait([&server](const boost::system::error_code& ec, int sig) {
    if (ec) return;
    base::logf("[RELAY] signal {}, stopping", sig);
    server.stop();
  });
  std::thread signalThread([&signalContext] { base::runGuarded("relay signals", [&] { signalContext.run(); }); });

  // At least two threads, even where hardware_concurrency reports 0 or 1.
  int threads = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
  server.run(threads);
  // The pending signal wait would keep signalContext running, so it is stopped explicitly before
  // the join.
  signalContext.stop();
  signalThread.join();
  base::logf("[RELAY] stopped");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int status = 1;
  // status stays 1 unless runRelay returns normally.
  norvane::base::runGuarded("relay main", [&] { status = runRelay(argc, argv); });
  // Flushes every C output stream before exitProcess ends the process.
  std::fflush(nullptr);
  // Sessions still hold sockets of the stopped io_context: end without
  // running destructors under them.
  norvane::base::exitProcess(status);
}
