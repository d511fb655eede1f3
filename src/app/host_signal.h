// The host's handler of every message on its relay registration connection.
#pragma once

#include "protocol/signal_message.h"

namespace norvane::app {

void onHostSignal(protocol::SignalMessage msg);

}  // namespace norvane::app
