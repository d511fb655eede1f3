// What every connection of one server shares: the settings and the routing
// registry. Both outlive every connection.
#pragma once

#include <atomic>
#include <cstdint>

#include "relay/config.h"
#include "relay/router.h"

namespace norvane::relay {

struct ServerContext {
  const RelayConfig& config;
  Router& router;
  std::atomic<uint64_t> nextConnectionId{1};
  std::atomic<int64_t> openConnections{0};
};

}  // namespace norvane::relay
