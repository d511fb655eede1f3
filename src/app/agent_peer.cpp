#include "app/agent_peer.h"

#include <chrono>
#include <mutex>
#include <vector>

#include "app/agent_connect.h"
#include "app/host_agents.h"
#include "app/locks.h"
#include "app/pages.h"
#include "base/log.h"
#include "frames/byte_order.h"
#include "frames/frame_format.h"
#include "rtc/rtc.h"

namespace norvane::app {
namespace {

using protocol::SignalMessage;

// TURN settings come from the relay: a sane number of URLs is plenty.
constexpr size_t kMaxTurnURLs = 16;

int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::shared_ptr<signal::Client> relayClientOf(const AgentSession& s) {
  std::lock_guard lock(globalMu);
  return s.SigClient;
}

void sendIce(const std::weak_ptr<AgentSession>& weak, const std::string& candidateJson) {
  auto s = weak.lock();
  if (!s) return;
  auto client = relayClientOf(*s);
  if (!client) return;
  SignalMessage ice;
  ice.type = protocol::MsgIce;
  ice.candidate = candidateJson;
  (void)client->Send(ice);
}

// The ICE state of one connection of the session. `connected` is this
// connection's own flag (0 never, 1 connected, 2 disconnected or failed).
void onAgentIceState(const std::weak_ptr<AgentSession>& weakSession, const std::weak_ptr<rtc::PeerConnection>& weakPC,
                     const std::shared_ptr<std::atomic<int>>& connected, const std::string& state) {
  auto s = weakSession.lock();
  auto pc = weakPC.lock();
  base::logf("[DIAG-ICE] Agent ICE state: {} (session={})", state, s ? s->ID : "?");
  if (!s || !pc) return;
  const std::string who = "Agent session=" + s->ID;
  if (state == "connected") {
    connected->store(1);
    s->ICEConnected.store(1);
    const rtc::Route route = pc->route();
    base::logf("[DIAG-ICE] Agent ICE connected: mode={} IP={} session={}", route.mode, route.ip, s->ID);
    logICECandidateDetails(*pc, who);
    broadcastActiveOnly(s->ID, base::OrderedJson{{"type", "ice_mode"}, {"mode", route.mode}, {"ip", route.ip}});
    broadcastActiveOnly(s->ID,
                        base::OrderedJson{{"type", "agent_status"}, {"status", "connected"}, {"session_id", s->ID}});
    int32_t expected = 1;
    if (s->InReconnect.compare_exchange_strong(expected, 0)) {
      base::logLine("[AGENT] session.InReconnect reset to 0 after ICE connected");
    }
    broadcastSessionList();
    return;
  }
  if (state != "disconnected" && state != "failed") return;
  connected->store(2);
  s->ICEConnected.store(2);
  if (state == "disconnected") {
    base::logLine("[DIAG-ICE] Agent ICE disconnected — gathering candidate details");
  } else {
    base::logLine("[DIAG-ICE] Agent ICE FAILED — gathering candidate details");
  }
  logICECandidateDetails(*pc, who);
  if (s->InReconnect.load() == 0) {
    broadcastActiveOnly(s->ID,
                        base::OrderedJson{{"type", "agent_status"}, {"status", "disconnected"}, {"session_id", s->ID}});
    broadcastActiveOnly(s->ID, base::OrderedJson{{"type", "clipboard_state"}, {"enabled", true}});
  }
  broadcastSessionList();
  // HOOK: the delayed relay-only fallback check starts here on a task of its
  // own (checkAgentFallbackDelayed, with this connection and its flag).
}

void onControlOpen(const std::weak_ptr<AgentSession>& weakSession, const std::weak_ptr<rtc::DataChannel>& weakDC) {
  auto s = weakSession.lock();
  auto dc = weakDC.lock();
  base::logLine("Agent: control DC open");
  if (!s || !dc) return;
  const bool active = isActiveSession(s->ID);
  {
    std::lock_guard lock(globalMu);
    s->CtrlDC = dc;
    if (active) {
      agentCtrlDC = dc;
      clipboardEnabled = true;
    } else {
      s->ClipboardEnabled = true;
    }
  }
  // HOOK: the viewer's clipboard monitor starts here on a task of its own,
  // and the keyboard hook is installed.
  broadcastActiveOnly(s->ID, base::OrderedJson{{"type", "clipboard_state"}, {"enabled", true}});
}

// The remote screen size a frame message announces.
void takeRemoteSize(AgentSession& s, const std::vector<std::uint8_t>& frame) {
  const std::uint8_t kind = frame[0];
  const std::uint8_t* at = frame.data() + (kind == protocol::kJpegRegion ? 5 : 1);
  s.setRemoteSizeIfActive(protocol::getBE16(at), protocol::getBE16(at + 2));
}

void handleFrame(AgentSession& s, const std::vector<std::uint8_t>& frame) {
  ++s.FrameCount;
  ++s.FrameLog;
  takeRemoteSize(s, frame);
  if (frame[0] == protocol::kH264Frame && frame.size() > protocol::kH264FrameHeader) {
    // HOOK: a running session recording takes the H.264 payload here (after
    // the 10-byte header, with the width, height and keyframe flag, byte 5).
  }
  const auto now = std::chrono::steady_clock::now();
  if (now - s.FrameLastDiag > agentSessionTimings.statsInterval) {
    base::logf("[DIAG-RX] Agent: chunk assembler chunksRx={} newFrame={} complete={} discard={}",
               protocol::chunkAsmChunksRx.load(), protocol::chunkAsmNewFrame.load(),
               protocol::chunkAsmComplete.load(), protocol::chunkAsmDiscard.load());
    base::logf("[DIAG-RX] Agent: 5s frame stats — received={} binMsgs={} totalBinBytes={} textMsgs={}", s.FrameLog,
               s.TotalBinMsgs, s.TotalBinBytes, s.TotalTextMsgs);
    s.FrameLog = 0;
    s.FrameLastDiag = now;
  }
  forwardBinaryIfActive(s.ID, std::string_view(reinterpret_cast<const char*>(frame.data()), frame.size()));
}

}  // namespace

void handleAgentVideoMessage(AgentSession& s, std::string data, bool isText) {
  if (isText) {
    if (++s.TotalTextMsgs <= 5) base::logf("Agent: video DC text message ({} bytes)", data.size());
    return;
  }
  ++s.TotalBinMsgs;
  s.TotalBinBytes += static_cast<int64_t>(data.size());
  s.LastDataTime.store(nowNanos());
  std::vector<std::uint8_t> message(data.begin(), data.end());
  switch (protocol::classifyVideoMessage(message)) {
    case protocol::VideoMessageClass::chunk: {
      std::shared_ptr<protocol::chunkAssembler> assembler;
      {
        std::lock_guard lock(globalMu);
        assembler = s.chunkAsm;
      }
      if (auto frame = assembler->process(std::move(message))) handleFrame(s, *frame);
      return;
    }
    case protocol::VideoMessageClass::frame:
      handleFrame(s, message);
      return;
    case protocol::VideoMessageClass::ignore:
      return;
  }
}

void buildAgentPeer(const AgentSessionPtr& s, const SignalMessage& joined) {
  std::vector<std::string> turnURLs = joined.turnUrls;
  if (turnURLs.size() > kMaxTurnURLs) turnURLs.resize(kMaxTurnURLs);
  const bool active = isActiveSession(s->ID);
  {
    std::lock_guard lock(globalMu);
    s->TURNURLs = turnURLs;
    s->TURNUser = joined.turnUsername;
    s->TURNPass = joined.turnPassword;
    if (active) {
      agentTURNURLs = turnURLs;
      agentTURNUser = joined.turnUsername;
      agentTURNPass = joined.turnPassword;
    }
  }
  // HOOK: the relay-only fallback's process-wide "done" flag
  // (agentRelayFallbackDone) is reset to 0 here.

  // The calls into the WebRTC layer are made without globalMu: the
  // connection's handlers take it, and no lock of ours is held around a call
  // into the stack.
  auto created = createPC(turnURLs, joined.turnUsername, joined.turnPassword, false);
  if (!created) {
    base::logf("agent PC error: {}", created.error());
    return;
  }
  std::shared_ptr<rtc::PeerConnection> pc = *created;
  std::weak_ptr<AgentSession> weakSession = s;
  std::weak_ptr<rtc::PeerConnection> weakPC = pc;

  pc->onLocalCandidate([weakSession](const std::string& json) { sendIce(weakSession, json); });
  auto connected = std::make_shared<std::atomic<int>>(0);
  pc->onIceState([weakSession, weakPC, connected](const std::string& state) {
    onAgentIceState(weakSession, weakPC, connected, state);
  });
  // HOOK: the 8-second fast relay-only fallback check starts here on a task
  // of its own (checkAgentFastFallback, with this connection and its flag).

  rtc::DataChannelOptions unordered;
  unordered.ordered = false;
  unordered.maxRetransmits = 0;
  auto video = pc->createDataChannel("video", unordered);
  auto control = video ? pc->createDataChannel("control") : base::Result<std::shared_ptr<rtc::DataChannel>>(
                                                                base::makeError(video.error()));
  if (!video || !control) {
    base::logf("agent PC error: data channels: {}", video ? control.error() : video.error());
    pc->close();
    return;
  }
  auto videoDC = *video;
  auto controlDC = *control;
  videoDC->onOpen([id = s->ID] { base::logf("Agent: video DC open (session={})", id); });
  videoDC->onClose([id = s->ID] { base::logf("Agent: video DC closed (session={})", id); });
  videoDC->onError([id = s->ID](const std::string& e) { base::logf("Agent: video DC error: {} (session={})", e, id); });
  videoDC->onMessage([weakSession](std::string data, bool isText) {
    if (auto session = weakSession.lock()) handleAgentVideoMessage(*session, std::move(data), isText);
  });
  std::weak_ptr<rtc::DataChannel> weakCtrl = controlDC;
  controlDC->onOpen([weakSession, weakCtrl] { onControlOpen(weakSession, weakCtrl); });
  // HOOK: the viewer's control-channel handler (setupAgentControlDCOnMessage,
  // with the session identifier and this channel) is installed here. Until
  // it exists the host's messages are read and dropped, so that they do not
  // pile up in the channel.
  controlDC->onMessage([](std::string, bool) {});

  {
    std::lock_guard lock(globalMu);
    s->PC = pc;
    s->Channels = {videoDC, controlDC};
    s->chunkAsm = std::make_shared<protocol::chunkAssembler>();
  }
  if (isActiveSession(s->ID)) {
    std::lock_guard lock(globalMu);
    agentPC = pc;
  }
  if (!isRegistered(s)) {
    // Stopped while the connection was being built: whoever stopped it may
    // have looked before the connection was stored.
    pc->close();
    return;
  }

  // HOOK: the stall monitor of this connection and session starts here on a
  // task of its own (startStallMonitor).
  auto offer = pc->createOffer();
  if (!offer) {
    base::logf("agent create offer: {}", offer.error());
    return;
  }
  auto gathered = pc->gatheringComplete();
  (void)pc->setLocalDescription(rtc::SdpType::Offer, *offer);
  if (!gathered->waitFor(agentSessionTimings.gatheringLimit)) {
    base::logf("[AGENT] ICE gathering timeout ({}s), sending offer with current candidates",
               std::chrono::duration_cast<std::chrono::seconds>(agentSessionTimings.gatheringLimit).count());
  }
  auto client = relayClientOf(*s);
  if (!client) {
    base::logLine("[AGENT] agentSigClient is nil after ICE gather, aborting offer");
    return;
  }
  auto sdp = pc->localDescription();
  if (!sdp) {
    base::logf("agent local description: {}", sdp.error());
    return;
  }
  SignalMessage msg;
  msg.type = protocol::MsgOffer;
  msg.sdp = *sdp;
  base::logf("Agent sending offer (len={})", msg.sdp.size());
  (void)client->Send(msg);
}

}  // namespace norvane::app
