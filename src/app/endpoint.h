// The relay endpoint that viewer sessions dial and the host registers at by
// default: the build's setting, or NORVANE_RELAY_URL when that is set.
#pragma once

#include <string>

namespace norvane::app {

std::string defaultRelayEndpoint();

}  // namespace norvane::app
