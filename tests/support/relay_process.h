// A real norvane-relay process for end-to-end tests and benchmarks, started
// on a free port (port 0) and stopped at scope exit.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/ws_test_client.h"

namespace norvane::testing {

class RelayProcess {
 public:
  explicit RelayProcess(std::vector<std::string> args = {}, std::map<std::string, std::string> env = {});

  // The bound port; 0 when the relay did not come up.
  uint16_t port() const { return port_; }
  Process& process() { return *process_; }
  // A new WebSocket client on /ws; null when it could not connect.
  std::unique_ptr<WsTestClient> connect();

 private:
  std::unique_ptr<Process> process_;
  uint16_t port_ = 0;
};

// Parses "listening on 127.0.0.1:NNNN" from the first line of the output.
uint16_t parseListeningPort(const std::string& stdoutText);

}  // namespace norvane::testing
