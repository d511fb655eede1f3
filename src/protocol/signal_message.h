// SignalMessage: the one JSON record exchanged with the relay server, in both
// directions, by hosts and viewers alike.
//
// Wire rules:
// - keys are written in the order of the fields below; every member except
//   "type" is left out when it is empty (empty text or list, zero, false);
// - on reading, unknown keys are ignored and null counts as empty;
// - the record is decoded with typed fields: a member of the wrong JSON type,
//   or a number that does not fit the field ("timeout" must be a whole number
//   within 64 bits), drops the whole message, exactly like text that is not
//   JSON at all.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace norvane::protocol {

struct SignalMessage {
  std::string type;          // "type": message type, always written
  std::string session;       // "session": a host session code ("123-456-789-012-345")
  std::string password;      // "password": a connection password (never logged)
  std::string agentId;       // "agent_id": the relay's identifier of one joined viewer
  std::string sdp;           // "sdp": SDP of an offer or answer
  std::string candidate;     // "candidate": one ICE candidate as a JSON text
  std::string target;        // "target": the viewer a host-side message concerns
  std::string error;         // "error": error text from the relay
  std::string requestId;     // "request_id": a join waiting for the host's approval
  std::string version;       // "version": program version of the sender (or of the host)
  std::string hostName;      // "host_name": a machine name
  std::string agentName;     // "agent_name": machine name of a joining viewer
  std::string agentSession;  // "agent_session": the joining viewer's own session code
  std::vector<std::string> turnUrls;  // "turn_urls": TURN server URLs
  std::string turnUsername;  // "turn_username"
  std::string turnPassword;  // "turn_password" (never logged)
  std::string resumeToken;   // "resume_token" (never logged)
  int64_t timeout = 0;       // "timeout": seconds a host expects to be away
  bool elevated = false;     // "elevated": the host runs as root
  std::string hostOs;        // "host_os": "linux" from this program

  bool operator==(const SignalMessage&) const = default;
};

// Message types. Receivers compare types exactly (case-sensitive) and ignore
// the ones they do not handle.
// Host to relay.
inline constexpr std::string_view MsgRegister = "register";
inline constexpr std::string_view MsgUnregister = "unregister";
inline constexpr std::string_view MsgUpdatePassword = "update_password";
inline constexpr std::string_view MsgRelayPing = "relay_ping";
inline constexpr std::string_view MsgJoinApproved = "join_approved";
inline constexpr std::string_view MsgJoinRejected = "join_rejected";
inline constexpr std::string_view MsgResumeSession = "resume_session";
// Relay to host.
inline constexpr std::string_view MsgRegistered = "registered";
inline constexpr std::string_view MsgSessionResumed = "session_resumed";
inline constexpr std::string_view MsgJoinRequest = "join_request";
inline constexpr std::string_view MsgAgentJoined = "agent_joined";
inline constexpr std::string_view MsgRelayPong = "relay_pong";
// Viewer to relay.
inline constexpr std::string_view MsgJoin = "join";
inline constexpr std::string_view MsgLeave = "leave";
// Relay to viewer.
inline constexpr std::string_view MsgJoined = "joined";
inline constexpr std::string_view MsgJoinPending = "join_pending";
// Several directions.
inline constexpr std::string_view MsgOffer = "offer";
inline constexpr std::string_view MsgAnswer = "answer";
inline constexpr std::string_view MsgIce = "ice";
inline constexpr std::string_view MsgIceRestart = "ice_restart";
inline constexpr std::string_view MsgAgentLeft = "agent_left";
inline constexpr std::string_view MsgError = "error";
inline constexpr std::string_view MsgHostReconnecting = "host_reconnecting";
inline constexpr std::string_view MsgHostReconnected = "host_reconnected";

// Encodes the message as compact JSON. Never throws; invalid UTF-8 inside a
// text is replaced, so the result is always valid JSON.
base::Result<std::string> EncodeSignalMessage(const SignalMessage& msg);

// Decodes one received text into a fresh message; an error when the text is
// not JSON, not an object, or has a member that does not fit its field.
base::Result<SignalMessage> DecodeSignalMessage(std::string_view text);

}  // namespace norvane::protocol
