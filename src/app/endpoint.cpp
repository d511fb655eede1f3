/*
 * Uses NORVANE_RELAY_URL when set and non-empty, otherwise the build's default relay URL.
 */
#include "app/endpoint.h"

#include <cstdlib>

namespace norvane::app {

std::string defaultRelayEndpoint() {
  const char* env = std::getenv("NORVANE_RELAY_URL");
  if (env && *env) return env;
  return NORVANE_DEFAULT_RELAY_URL;
}

}  // namespace norvane::app
