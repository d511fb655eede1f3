/*
 * Handles the host's side of each viewer's WebRTC connection. setupHostOffer turns a viewer's
 * offer into a peer connection, records it in hostAgents under globalMu and wires the stack's
 * callbacks. Local candidates go back through the relay, ICE failure removes the viewer, and the
 * "video" and "control" channels are stored on the entry as they are announced or open. Callbacks
 * hold only weak pointers and check through entryFor that the entry still owns the same
 * connection, so a replaced connection cannot alter its successor. The functions take globalMu
 * only to read or change the table, and they send and close after releasing it.
 */
#include "app/host_agents.h"

#include <mutex>
#include <set>
#include <thread>

#include "app/host_control.h"
#include "app/host_registration.h"
#include "app/host_state.h"
#include "app/host_stream.h"
#include "app/stream_state.h"
#include "app/locks.h"
#include "app/pages.h"
#include "base/log.h"
#include "base/text.h"

namespace norvane::app {

// An ordered map, so every list built from it, such as the first control channel or the agent
// info, follows agent id order.
std::map<std::string, agentConn> hostAgents;
hostPeerTimings hostTimings;

namespace {

using protocol::SignalMessage;

// A null channel counts as not open.
bool isOpen(const std::shared_ptr<rtc::DataChannel>& dc) {
  return dc && dc->readyState() == rtc::ChannelState::Open;
}

void onIceState(const std::string& agentID, const std::weak_ptr<rtc::PeerConnection>& weak,
                const std::string& state) {
  base::logf("[DIAG-ICE] Host ICE state: {} (agent={})", state, agentID);
  // The callback holds a weak pointer so that it does not keep its own connection alive; once the
  // connection is gone the state is only logged.
  auto pc = weak.lock();
  if (!pc) return;
  if (state == "connected") {
    const rtc::Route route = pc->route();
    base::logf("[DIAG-ICE] Host ICE connected: mode={} IP={} agent={}", route.mode, route.ip, agentID);
    logICECandidateDetails(*pc, "agent=" + agentID);
    // Every page learns the route mode and IP chosen for this viewer.
    broadcastToBrowsers(base::OrderedJson{{"type", "ice_mode"}, {"mode", route.mode}, {"ip", route.ip}});
    return;
  }
  // Any other state is only logged.
  if (state != "disconnected" && state != "failed") return;
  if (state == "disconnected") {
    base::logf("[DIAG-ICE] Host ICE disconnected (agent={})", agentID);
  } else {
    base::logf("[DIAG-ICE] Host ICE FAILED (agent={})", agentID);
  }
  logICECandidateDetails(*pc, "agent=" + agentID);
  // No time to recover: with our time-outs "disconnected" already means
  // 30 seconds without traffic.
  removeHostAgent(agentID, pc);
  // Status is re-sent even when removeHostAgent returned early because a newer connection now
  // holds the entry.
  broadcastHostStatus();
}

// Looks the viewer up, only while it still holds `pc`.
agentConn* entryFor(const std::string& agentID, const std::shared_ptr<rtc::PeerConnection>& pc) {
  // The caller must hold globalMu, and the returned pointer is valid only while it does.
  auto it = hostAgents.find(agentID);
  if (it == hostAgents.end() || it->second.pc != pc) return nullptr;
  return &it->second;
}

void onVideoOpen(const std::string& agentID, const std::weak_ptr<rtc::PeerConnection>& weakPC,
                 const std::weak_ptr<rtc::DataChannel>& weakDC) {
  auto dc = weakDC.lock();
  auto pc = weakPC.lock();
  if (!dc) return;
  base::logf("Host: video DC open for agent {}, sending ping", agentID);
  {
    std::lock_guard lock(globalMu);
    // When the connection is gone or replaced, the channel is not recorded, but the ping and the
    // capture start below still run.
    if (auto* entry = pc ? entryFor(agentID, pc) : nullptr) entry->videoDC = dc;
  }
  if (auto sent = dc->sendText(R"({"type":"dc_ping"})"); sent) {
    base::logLine("Host: video DC ping sent OK");
  } else {
    base::logf("Host: video DC ping error: {}", sent.error());
  }
  // Runs after the channel is recorded, so the capture can already find it among the open video
  // channels.
  startCaptureIfNeeded();
}

void onControlOpen(const std::string& agentID, const std::weak_ptr<rtc::DataChannel>& weakDC) {
  base::logf("Host: control DC open (agent={})", agentID);
  // HOOK: the clipboard work enables the clipboard and starts its monitor
  // here.
  auto dc = weakDC.lock();
  auto mode = currentStreamModeMessage();
  // Nothing is sent when there is no current stream mode or the channel is gone; a failed send is
  // not logged.
  if (!dc || !mode) return;
  if (dc->sendText(base::dumpJson(*mode))) {
    base::logf("Host: sent stream_mode={} via control DC", (*mode)["mode"].get<std::string>());
  }
}

void onDataChannel(const std::string& agentID, const std::weak_ptr<rtc::PeerConnection>& weakPC,
                   std::shared_ptr<rtc::DataChannel> dc) {
  const std::string label = dc->label();
  base::logf("Host: data channel '{}' opened (agent={})", label, agentID);
  // Channels with other labels are neither kept nor given handlers.
  if (label != "video" && label != "control") return;
  auto pc = weakPC.lock();
  {
    std::lock_guard lock(globalMu);
    if (auto* entry = pc ? entryFor(agentID, pc) : nullptr) {
      // channels keeps each accepted channel alive until the entry is erased. ctrlDC is set before
      // the channel opens, which is why the control query checks the open state.
      entry->channels.push_back(dc);
      if (label == "control") entry->ctrlDC = dc;
    }
  }
  std::weak_ptr<rtc::DataChannel> weakDC = dc;
  // The video channel gets only an open handler. The control channel also hands every message to
  // dispatchHostControlMessage with the viewer's id.
  if (label == "video") {
    dc->onOpen([agentID, weakPC, weakDC] { onVideoOpen(agentID, weakPC, weakDC); });
    return;
  }
  dc->onOpen([agentID, weakDC] { onControlOpen(agentID, weakDC); });
  dc->onMessage([agentID](std::string data, bool isText) { dispatchHostControlMessage(agentID, data, isText); });
}

}  // namespace

void logICECandidateDetails(rtc::PeerConnection& pc, const std::string& who) {
  // Waits up to two seconds for the statistics, blocking the calling thread, which for ICE events
  // is the state callback.
  auto report = pc.iceReport(std::chrono::seconds(2));
  if (!report) {
    base::logf("[DIAG-ICE] {} no stats: {}", who, report.error());
    return;
  }
  for (const auto& c : report->candidates) {
    base::logf("[DIAG-ICE] {} {} candidate {} {} {}:{}", who, c.local ? "local" : "remote", c.type, c.protocol, c.ip,
               c.port);
  }
  for (const auto& p : report->pairs) {
    // Only the selected or nominated pairs are logged, to keep the output short.
    if (p.selected || p.nominated) {
      base::logf("[DIAG-ICE] {} pair {} state={} nominated={} selected={}", who, p.id, p.state, p.nominated,
                 p.selected);
    }
  }
}

base::Result<std::shared_ptr<rtc::PeerConnection>> createPC(const std::vector<std::string>& turnURLs,
                                                            const std::string& turnUser, const std::string& turnPass,
                                                            bool relayOnly, const hostPeerTimings& timings) {
  rtc::PeerConnectionConfig config;
  // One ICE server entry carries every TURN URL; with no URLs there is no server, and relayOnly is
  // then ignored.
  if (!turnURLs.empty()) config.iceServers.push_back({turnURLs, turnUser, turnPass});
  config.policy = relayOnly && !turnURLs.empty() ? rtc::TransportPolicy::RelayOnly : rtc::TransportPolicy::All;
  config.disconnectedTimeout = timings.iceDisconnected;
  config.failedTimeout = timings.iceFailed;
  config.keepAliveInterval = timings.iceKeepAlive;
  // The SCTP receive window (4 MiB) is the stack's setting for every connection.
  return rtc::PeerConnection::create(config);
}

base::Result<hostOffer> setupHostOffer(const SignalMessage& msg) {
  const std::string agentID = msg.target;
  bool relayOnly = false;
  std::shared_ptr<rtc::PeerConnection> old;
  std::vector<std::string> turnURLs;
  std::string turnUser, turnPass;
  {
    // The table changes as one step; the calls into the stack come after the
    // lock is released.
    std::lock_guard lock(globalMu);
    // The relay-only request is consumed: only this offer uses it, and it is reset for the next.
    relayOnly = hostNextOfferRelayOnly;
    hostNextOfferRelayOnly = false;
    // The old entry is erased before the new connection is built, so the viewer is missing from
    // every list until it is registered again; the old connection is closed after the lock is
    // released.
    if (auto it = hostAgents.find(agentID); it != hostAgents.end()) {
      old = it->second.pc;
      hostAgents.erase(it);
    }
    turnURLs = hostTURNURLs;
    turnUser = hostTURNUser;
    turnPass = hostTURNPass;
  }
  base::logf("[FALLBACK] Host received offer from agent {} — creating {} PC", agentID,
             relayOnly ? "relay-only" : "normal");
  if (old) {
    base::logf("Host: closing existing PC for agent {} (reconnect)", agentID);
    old->close();
  }
  auto created = createPC(turnURLs, turnUser, turnPass, relayOnly);
  if (!created) {
    base::logf("host PC: {}", created.error());
    return base::makeError(created.error());
  }
  std::shared_ptr<rtc::PeerConnection> pc = *created;
  std::string name, session;
  size_t total = 0;
  {
    std::lock_guard lock(globalMu);
    // Names and sessions learned before the offer are copied, not erased; removeHostAgent is what
    // drops them.
    if (auto it = pendingAgentNames.find(agentID); it != pendingAgentNames.end()) name = it->second;
    if (auto it = pendingAgentSessions.find(agentID); it != pendingAgentSessions.end()) session = it->second;
    auto& entry = hostAgents[agentID];
    // Resetting the entry discards anything that was stored under this id between the two locks.
    entry = agentConn{};
    entry.pc = pc;
    entry.name = name;
    entry.session = session;
    total = hostAgents.size();
  }
  base::logf("Host: new agent {} connected (name={}, session={}, total={})", agentID, name, session, total);

  std::weak_ptr<rtc::PeerConnection> weak = pc;
  // Each local candidate goes to the relay, addressed to this viewer, as soon as the stack finds
  // it.
  pc->onLocalCandidate([agentID](const std::string& candidateJson) {
    SignalMessage ice;
    ice.type = protocol::MsgIce;
    ice.candidate = candidateJson;
    ice.target = agentID;
    sendToHostRelay(ice);
  });
  // These handlers are wired before the remote description is applied, so the events it triggers
  // find them.
  pc->onIceState([agentID, weak](const std::string& state) { onIceState(agentID, weak, state); });
  pc->onDataChannel([agentID, weak](std::shared_ptr<rtc::DataChannel> dc) { onDataChannel(agentID, weak, dc); });

  base::logf("Host: received offer (len={})", msg.sdp.size());
  if (auto applied = pc->setRemoteDescription(rtc::SdpType::Offer, msg.sdp); !applied) {
    base::logf("Host: set remote desc error: {}", applied.error());
    return base::makeError(applied.error());
  }
  auto answer = pc->createAnswer();
  if (!answer) {
    base::logf("Host: create answer error: {}", answer.error());
    return base::makeError(answer.error());
  }
  // The one-shot is taken before setLocalDescription starts gathering, so its completion cannot
  // come before anyone holds it.
  auto gathered = pc->gatheringComplete();
  if (auto applied = pc->setLocalDescription(rtc::SdpType::Answer, *answer); !applied) {
    base::logf("Host: set local desc error: {}", applied.error());
    return base::makeError(applied.error());
  }
  return hostOffer{pc, agentID, gathered};
}

// A snapshot of the open video channels only; closed or missing channels are skipped.
std::vector<std::shared_ptr<rtc::DataChannel>> getAgentVideoDCs() {
  std::vector<std::shared_ptr<rtc::DataChannel>> out;
  std::lock_guard lock(globalMu);
  for (const auto& [id, agent] : hostAgents) {
    if (isOpen(agent.videoDC)) out.push_back(agent.videoDC);
  }
  return out;
}

std::vector<std::shared_ptr<rtc::DataChannel>> getAgentCtrlDCs() {
  std::vector<std::shared_ptr<rtc::DataChannel>> out;
  std::lock_guard lock(globalMu);
  for (const auto& [id, agent] : hostAgents) {
    if (isOpen(agent.ctrlDC)) out.push_back(agent.ctrlDC);
  }
  return out;
}

void sendToAllAgentCtrlDCs(const std::string& text) {
  for (const auto& dc : getAgentCtrlDCs()) {
    if (auto sent = dc->sendText(text); !sent) base::logf("sendToAllAgentCtrlDCs: error: {}", sent.error());
  }
}

bool anyAgentHasOpenVideoDC() { return !getAgentVideoDCs().empty(); }

// The first open control channel in agent id order, or null when there is none.
std::shared_ptr<rtc::DataChannel> getFirstAgentCtrlDC() {
  auto all = getAgentCtrlDCs();
  return all.empty() ? nullptr : all.front();
}

void removeHostAgent(const std::string& agentID, const std::shared_ptr<rtc::PeerConnection>& onlyPC) {
  std::shared_ptr<rtc::PeerConnection> pc;
  size_t remaining = 0;
  {
    std::lock_guard lock(globalMu);
    auto it = hostAgents.find(agentID);
    // With onlyPC set and the entry missing or holding another connection, nothing changes, not
    // even the pending maps.
    if (onlyPC && (it == hostAgents.end() || it->second.pc != onlyPC)) return;
    if (it != hostAgents.end()) {
      pc = it->second.pc;
      hostAgents.erase(it);  // the channels go with the entry, closed with the connection below
    }
    // The pending name and session are dropped even when no entry existed.
    pendingAgentNames.erase(agentID);
    pendingAgentSessions.erase(agentID);
    remaining = hostAgents.size();
  }
  if (pc) pc->close();
  base::logf("removeHostAgent: agentID={} remaining={}", agentID, remaining);
}

// Matches either the relay id or the viewer's own session code, so one session code can select
// several agents.
std::vector<std::string> resolveHostAgentIDs(const std::string& id) {
  std::vector<std::string> out;
  std::lock_guard lock(globalMu);
  for (const auto& [agentID, agent] : hostAgents) {
    if (agentID == id || (!agent.session.empty() && agent.session == id)) out.push_back(agentID);
  }
  return out;
}

void kickHostAgent(const std::string& id) {
  base::logf("kickHostAgent: kicking agent {}", id);
  auto matches = resolveHostAgentIDs(id);
  if (matches.empty()) base::logf("kickHostAgent: no matching hostAgents for {}", id);
  for (const auto& agentID : matches) {
    std::shared_ptr<rtc::DataChannel> ctrl;
    {
      std::lock_guard lock(globalMu);
      if (auto it = hostAgents.find(agentID); it != hostAgents.end()) ctrl = it->second.ctrlDC;
    }
    // The notice goes only to viewers with an open control channel, and its send result is
    // ignored.
    if (isOpen(ctrl)) (void)ctrl->sendText(R"({"type":"host_disconnected_agent"})");
  }
  // The grace wait happens only when something matched; the ids are then resolved again, so a
  // viewer matching the id that joined meanwhile is removed as well.
  if (!matches.empty()) std::this_thread::sleep_for(hostTimings.kickGrace);
  for (const auto& agentID : resolveHostAgentIDs(id)) removeHostAgent(agentID);
  broadcastHostStatus();
}

void closeAllHostAgents() {
  std::vector<std::shared_ptr<rtc::PeerConnection>> pcs;
  {
    std::lock_guard lock(globalMu);
    // Connections are gathered under the lock and closed after it is released.
    for (auto& [id, agent] : hostAgents) pcs.push_back(agent.pc);
    hostAgents.clear();
    pendingAgentNames.clear();
  }
  for (auto& pc : pcs) {
    if (pc) pc->close();
  }
}

std::vector<agentInfo> getConnectedAgentInfo() {
  std::vector<agentInfo> out;
  std::lock_guard lock(globalMu);
  for (const auto& [agentID, agent] : hostAgents) {
    base::logf("[agent-info] relayID={} session={} name={}", agentID, base::quote(agent.session),
               base::quote(agent.name));
    // Agents share an item when their identity matches. With two agents without a session there is
    // one "unknown" item, and the later agent in id order supplies its name.
    const std::string identity = agent.session.empty() ? "unknown" : agent.session;
    bool replaced = false;
    for (auto& info : out) {
      if (info.id == identity) {
        info.name = agent.name;
        replaced = true;
      }
    }
    if (!replaced) out.push_back({identity, agent.name});
  }
  return out;
}

void broadcastHostStatus() {
  auto agents = getConnectedAgentInfo();
  base::OrderedJson list = base::OrderedJson::array();
  for (const auto& a : agents) list.push_back(base::OrderedJson{{"id", a.id}, {"name", a.name}});
  // "disconnected" when no viewer remains, with an empty agents array.
  broadcastToBrowsers(base::OrderedJson{
      {"type", "host_status"}, {"status", agents.empty() ? "disconnected" : "connected"}, {"agents", list}});
}

}  // namespace norvane::app
