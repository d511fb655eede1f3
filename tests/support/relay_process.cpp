#include "support/relay_process.h"

#include <charconv>

#include "support/waitfor.h"

namespace norvane::testing {

uint16_t parseListeningPort(const std::string& text) {
  const std::string prefix = "listening on ";
  size_t eol = text.find('\n');
  if (eol == std::string::npos || text.compare(0, prefix.size(), prefix) != 0) return 0;
  std::string line = text.substr(0, eol);
  size_t colon = line.rfind(':');
  if (colon == std::string::npos) return 0;
  uint16_t port = 0;
  auto [end, ec] = std::from_chars(line.data() + colon + 1, line.data() + line.size(), port);
  return ec == std::errc() ? port : 0;
}

RelayProcess::RelayProcess(std::vector<std::string> args, std::map<std::string, std::string> env) {
  // These flags go before the caller's arguments.
  args.insert(args.begin(), {"-listen", "127.0.0.1:0"});
  process_ = std::make_unique<Process>(relayBinary(), std::move(args), std::move(env));
  waitFor([this] {
    port_ = parseListeningPort(process_->stdoutText());
    // Polling stops when a port is known or the relay has already exited; in both of those cases
    // and on time-out, port_ keeps the last parsed value, which may be 0.
    return port_ != 0 || process_->wait(std::chrono::milliseconds(0)).has_value();
  });
}

std::unique_ptr<WsTestClient> RelayProcess::connect() {
  auto client = WsTestClient::connect("127.0.0.1", port_);
  return client.ok() ? std::move(client).value() : nullptr;
}

}  // namespace norvane::testing
