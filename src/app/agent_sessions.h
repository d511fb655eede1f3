// The viewer sessions: one record per remote host the user is connected to
// (one tab of the page each), the identifier of the active one, and the
// process-wide mirrors of the active session's state that the command
// handlers use to reach the current remote host.
//
// Lock rules: activeSessionMu guards only activeSessionID; globalMu guards
// the mirrors and the records' changeable fields. The two are never held
// together: every operation here takes one, copies, and lets it go before
// taking the other.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/host_state.h"
#include "base/json.h"
#include "frames/chunk_assembler.h"
#include "signal/client.h"

namespace norvane::rtc {
class PeerConnection;
class DataChannel;
}  // namespace norvane::rtc

namespace norvane::app {

// One viewer session, shared by every task that works for it; it lives as
// long as the last of them holds it.
struct AgentSession {
  AgentSession(std::string id, std::string code, std::string password, std::string displayName)
      : ID(std::move(id)), Code(std::move(code)), Password(std::move(password)), DisplayName(std::move(displayName)) {}

  // Fixed at creation.
  const std::string ID;        // "s1", "s2", ...
  const std::string Code;      // the host's session code
  const std::string Password;  // the password used to join (never logged)

  // Guarded by globalMu. While the session is active the mirrors hold the
  // current values of the fields the mirrors cover and these copies may be
  // stale; a session that is not active holds its own state here.
  std::shared_ptr<signal::Client> SigClient;
  std::shared_ptr<rtc::PeerConnection> PC;
  std::shared_ptr<rtc::DataChannel> CtrlDC;
  // Both channels of the current connection, held here from their creation
  // (CtrlDC is set only once the control channel opens).
  std::vector<std::shared_ptr<rtc::DataChannel>> Channels;
  std::vector<std::string> TURNURLs;
  std::string TURNUser;
  std::string TURNPass;
  std::string HostName;
  std::string HostVersion;
  bool HostElevated = false;
  int RemoteW = 0;
  int RemoteH = 0;
  std::string RemoteCaptureMethod;
  std::string DisplayName;
  bool ClipboardEnabled = true;

  // Read and written without a lock.
  std::atomic<int64_t> LastDataTime{0};  // ns since the epoch of the last video message; 0 = none yet
  std::atomic<int32_t> InReconnect{0};   // 1 while the remote host restarts
  std::atomic<int32_t> ICEConnected{0};  // 0 never, 1 connected, 2 disconnected or failed

  // Receive statistics: touched only by the first connection's video
  // handler, which the WebRTC layer calls for one message at a time.
  int64_t FrameCount = 0;
  int64_t FrameLog = 0;
  int64_t TotalBinMsgs = 0;
  int64_t TotalBinBytes = 0;
  int64_t TotalTextMsgs = 0;
  std::chrono::steady_clock::time_point FrameLastDiag = std::chrono::steady_clock::now();

  // The reassembler of the current video channel (it has its own lock).
  std::shared_ptr<protocol::chunkAssembler> chunkAsm = std::make_shared<protocol::chunkAssembler>();

  // Stores the remote screen size; for the active session also in remoteW/remoteH.
  void setRemoteSizeIfActive(int width, int height);
};

using AgentSessionPtr = std::shared_ptr<AgentSession>;

// The mirrors of the active session. Guarded by globalMu (agentSigClient,
// remoteHostVersion and remoteHostElevated are declared in host_state.h).
extern std::shared_ptr<rtc::PeerConnection> agentPC;
extern std::shared_ptr<rtc::DataChannel> agentCtrlDC;
extern bool agentActive;
extern int remoteW;
extern int remoteH;
extern std::string remoteCaptureMethod;
extern bool clipboardEnabled;  // true at start and whenever no session is active
extern std::vector<std::string> agentTURNURLs;
extern std::string agentTURNUser;
extern std::string agentTURNPass;

// The registry. Lookups, inserts and removals need no lock of the caller's.
void addAgentSession(const AgentSessionPtr& session);
AgentSessionPtr getAgentSession(const std::string& id);  // none for "" or unknown
AgentSessionPtr getActiveAgentSession();
std::vector<AgentSessionPtr> getAllAgentSessions();  // in the order the sessions were created
// Removes the record and returns it (none if absent); the active one's
// removal leaves no session active.
AgentSessionPtr deleteAgentSession(const std::string& id);
// Whether this very record is still registered under its identifier.
bool isRegistered(const AgentSessionPtr& session);

void setActiveAgentSession(const std::string& id);  // "" = the home view
std::string getActiveSessionID();

// Loads the mirrors from the record, or resets them with none.
void syncGlobalsFromSession(const AgentSessionPtr& session);
// Copies the mirrors into the record.
void saveSessionFromGlobals(const AgentSessionPtr& session);
// Saves the active session's mirrors into its record, when one is active.
void saveActiveSessionFromGlobals();

// The home view: no session active, the mirrors reset; tells every page.
void switchToHome();

// "session_list" with every session and the active identifier.
base::OrderedJson sessionListMessage();
void broadcastSessionList();

}  // namespace norvane::app
