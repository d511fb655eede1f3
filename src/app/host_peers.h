// The relay messages that concern a viewer's peer connection: offers (only
// from viewers the relay admitted), candidates, arrivals and departures.
#pragma once

#include "app/host_agents.h"
#include "base/result.h"
#include "protocol/signal_message.h"
#include "rtc/rtc.h"

namespace norvane::app {

// Handles "offer", "ice", "agent_joined" and "agent_left" after the relay
// handler has updated its tables. Runs on the registration connection's
// reader thread, one message at a time.
void onHostPeerSignal(const protocol::SignalMessage& msg);

// Starts the WebRTC stack and connects onHostPeerSignal to the relay
// handler. Call before the host registers at the relay.
base::Result<void> startHostPeers(const hostPeerTimings& timings = {}, const rtc::StackOptions& stack = {});

}  // namespace norvane::app
