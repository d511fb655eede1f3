// A viewer session's peer connection: built once the host has accepted the
// join, with the viewer's two channels and the receive path of the pictures.
#pragma once

#include <string>

#include "app/agent_sessions.h"
#include "protocol/signal_message.h"

namespace norvane::app {

// Builds the connection from the "joined" answer (its TURN settings), opens
// "video" and "control", and sends the offer over the session's own relay
// connection after at most the gathering limit. Runs on a task of its own.
void buildAgentPeer(const AgentSessionPtr& session, const protocol::SignalMessage& joined);

// Handles one message of the session's video channel (first connection of
// the session). Public for the tests of the receive path.
void handleAgentVideoMessage(AgentSession& session, std::string data, bool isText);

}  // namespace norvane::app
