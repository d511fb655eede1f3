// The host's handler of every message on its relay registration connection.
#pragma once

#include <functional>
#include <string>

#include "protocol/signal_message.h"

namespace norvane::app {

void onHostSignal(protocol::SignalMessage msg);

// The messages that concern a viewer's peer connection ("offer", "ice",
// "agent_left", and "agent_joined" once its name and session code are
// recorded) go on to the host's peer-connection code. That code links the
// WebRTC library and installs itself at start-up; the registration part
// here (and its tests) does without it. Until it is installed those
// messages only update the tables here.
using hostPeerSignalHandler = std::function<void(const protocol::SignalMessage&)>;
void setHostPeerSignalHandler(hostPeerSignalHandler handler);

// The user's answer to a password-less join ("approve_join" / "reject_join"
// from the page): sends "join_approved" or "join_rejected" with the request's
// id through the host's relay client, when there is one and the id is not empty.
void approveJoin(const std::string& requestID);
void rejectJoin(const std::string& requestID);

}  // namespace norvane::app
