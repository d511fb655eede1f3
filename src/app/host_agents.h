// The host's viewers: one peer connection per viewer (agent), built from the
// viewer's offer, with its "video" and "control" channels; the queries the
// streaming, clipboard and file-transfer code use to reach them; removal,
// the user's kick and the viewer list shown on the host's page.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/task.h"
#include "protocol/signal_message.h"
#include "rtc/rtc.h"

namespace norvane::app {

// One viewer of this host. Guarded by globalMu.
struct agentConn {
  std::shared_ptr<rtc::PeerConnection> pc;
  std::shared_ptr<rtc::DataChannel> videoDC;  // set when it opens
  std::shared_ptr<rtc::DataChannel> ctrlDC;   // set as soon as the viewer announces it
  std::string name;                           // the viewer's machine name
  std::string session;                        // the viewer's own session code
  // Every channel the viewer announced: the connection only keeps weak
  // references, so they live here until the viewer goes.
  std::vector<std::shared_ptr<rtc::DataChannel>> channels;
};

// Guarded by globalMu: viewer identifier (the relay's agent_id) -> viewer.
extern std::map<std::string, agentConn> hostAgents;

// Durations the tests shorten; the product uses the defaults.
struct hostPeerTimings {
  std::chrono::milliseconds iceDisconnected{30000};
  std::chrono::milliseconds iceFailed{60000};
  std::chrono::milliseconds iceKeepAlive{5000};
  std::chrono::milliseconds gatheringLimit{3000};  // longest wait for candidates before answering
  std::chrono::milliseconds offerHold{5000};       // an offer waiting for its "agent_joined"
  std::chrono::milliseconds kickGrace{300};        // lets the kick notice leave first
};
// Read by every host peer function; set once at start-up before any task.
extern hostPeerTimings hostTimings;

// One ICE server with every TURN URL (none without URLs); relay-only only
// when asked and TURN URLs exist, otherwise an ordinary connection.
base::Result<std::shared_ptr<rtc::PeerConnection>> createPC(const std::vector<std::string>& turnURLs,
                                                            const std::string& turnUser, const std::string& turnPass,
                                                            bool relayOnly, const hostPeerTimings& timings = hostTimings);

// The candidates and pairs behind an ICE state change, for the diagnosis of
// connection trouble (addresses only, no credentials). `who` names the side
// in every line ("agent=<id>" on the host, "Agent session=<id>" on a viewer).
void logICECandidateDetails(rtc::PeerConnection& pc, const std::string& who);

struct hostOffer {
  std::shared_ptr<rtc::PeerConnection> pc;
  std::string agentID;
  std::shared_ptr<base::OneShot> gathered;
};
// Builds the viewer's connection from its offer, registers the viewer
// (replacing an earlier connection of the same viewer) and applies the answer.
base::Result<hostOffer> setupHostOffer(const protocol::SignalMessage& msg);

std::vector<std::shared_ptr<rtc::DataChannel>> getAgentVideoDCs();
std::vector<std::shared_ptr<rtc::DataChannel>> getAgentCtrlDCs();
void sendToAllAgentCtrlDCs(const std::string& text);
bool anyAgentHasOpenVideoDC();
std::shared_ptr<rtc::DataChannel> getFirstAgentCtrlDC();

// Forgets the viewer and closes its connection. With `onlyPC` set, only when
// the entry still holds that connection (an old connection's late failure
// must not remove the one that replaced it).
void removeHostAgent(const std::string& agentID, const std::shared_ptr<rtc::PeerConnection>& onlyPC = nullptr);
std::vector<std::string> resolveHostAgentIDs(const std::string& id);
void kickHostAgent(const std::string& id);
void closeAllHostAgents();

struct agentInfo {
  std::string id;
  std::string name;
};
std::vector<agentInfo> getConnectedAgentInfo();
void broadcastHostStatus();

}  // namespace norvane::app
