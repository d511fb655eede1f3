/*
 * Handles the peer-connection messages that the relay handler forwards. An offer from an admitted
 * viewer is answered, and the SDP goes back through the host's relay connection once candidate
 * gathering ends or times out. An offer from a viewer not yet admitted waits in heldOffers until
 * one of three things happens: that viewer's agent_joined answers it, agent_left discards it, or a
 * timer task drops it after offerHold. Candidates go to the viewer's existing peer connection in
 * hostAgents. startHostPeers must run first: it stores the timings, starts the stack, installs
 * onHostPeerSignal and adds the page's kick command.
 */
#include "app/host_peers.h"

#include <map>
#include <mutex>
#include <thread>

#include "app/host_signal.h"
#include "app/host_registration.h"
#include "app/host_state.h"
#include "app/locks.h"
#include "app/ui_commands.h"
#include "base/task.h"
#include "base/log.h"

namespace norvane::app {
namespace {

using protocol::SignalMessage;

// Offers that arrived before their viewer's "agent_joined" (the two can cross
// in the relay), waiting for it. Guarded by globalMu. Bounded, so that a
// flood of offers for unknown viewers cannot grow it.
struct heldOffer {
  SignalMessage msg;
  // Counter value at hold time; it lets the timer task tell its own hold apart from a later offer
  // that replaced it.
  uint64_t generation = 0;
};
std::map<std::string, heldOffer> heldOffers;
uint64_t heldGeneration = 0;
constexpr size_t kMaxHeldOffers = 16;

void answerOffer(const SignalMessage& msg) {
  // Each answered offer restarts the JPEG fallback and the input-log counter.
  hostForceJpeg = 0;
  {
    std::lock_guard lock(globalMu);
    inputLogCount = 0;
  }
  auto offer = setupHostOffer(msg);
  if (!offer) return;  // logged there; the viewer's own time-outs apply
  broadcastHostStatus();
  // Gathering gets at most gatheringLimit; after that the answer carries whatever candidates were
  // found.
  if (!offer->gathered->waitFor(hostTimings.gatheringLimit)) {
    base::logf("[HOST] ICE gathering timeout ({}s), sending answer with current candidates",
               std::chrono::duration_cast<std::chrono::seconds>(hostTimings.gatheringLimit).count());
  }
  auto sdp = offer->pc->localDescription();
  if (!sdp) {
    base::logf("Host: no local description for agent {}: {}", offer->agentID, sdp.error());
    return;
  }
  base::logf("Host: sending answer (len={}) to agent {}", sdp->size(), offer->agentID);
  SignalMessage answer;
  answer.type = protocol::MsgAnswer;
  answer.sdp = *sdp;
  answer.target = offer->agentID;
  sendToHostRelay(answer);
}

void holdOffer(const SignalMessage& msg) {
  uint64_t generation = 0;
  {
    std::lock_guard lock(globalMu);
    // At the cap, an offer from a new viewer is dropped, but a viewer already held may replace its
    // entry. With 16 other viewers held, a 17th viewer is refused, while a repeat offer from one
    // of the 16 is kept.
    if (heldOffers.size() >= kMaxHeldOffers && !heldOffers.count(msg.target)) {
      base::logf("Host: dropped offer from agent {}: too many offers wait for their viewers", msg.target);
      return;
    }
    generation = ++heldGeneration;
    heldOffers[msg.target] = heldOffer{msg, generation};
  }
  base::logf("Host: offer from agent {} waits for its admission", msg.target);
  const auto hold = hostTimings.offerHold;
  // The timer sleeps on its own task so the reader thread goes on. A hold made at generation 5 and
  // replaced at 6 survives the first timer, which sees 6 and leaves the entry alone.
  base::startTask("host-offer-hold", [target = msg.target, generation, hold] {
    std::this_thread::sleep_for(hold);
    bool dropped = false;
    {
      std::lock_guard lock(globalMu);
      auto it = heldOffers.find(target);
      if (it != heldOffers.end() && it->second.generation == generation) {
        heldOffers.erase(it);
        dropped = true;
      }
    }
    if (dropped) base::logf("Host: dropped offer from agent {}: the relay never admitted it", target);
  });
}

void onOffer(const SignalMessage& msg) {
  if (msg.target.empty()) return;
  bool admitted = false;
  {
    std::lock_guard lock(globalMu);
    admitted = admittedAgents.count(msg.target) > 0;
  }
  if (!admitted) return holdOffer(msg);
  answerOffer(msg);
}

void onIce(const SignalMessage& msg) {
  std::shared_ptr<rtc::PeerConnection> pc;
  {
    std::lock_guard lock(globalMu);
    if (auto it = hostAgents.find(msg.target); it != hostAgents.end()) pc = it->second.pc;
  }
  if (!pc) return;  // unknown viewer, or the candidate came before the offer: dropped
  (void)pc->addRemoteCandidate(msg.candidate);  // one that does not decode or fit is ignored
}

void onAgentJoined(const SignalMessage& msg) {
  std::optional<SignalMessage> waiting;
  {
    std::lock_guard lock(globalMu);
    if (auto it = hostAgents.find(msg.agentId); it != hostAgents.end()) {
      it->second.name = msg.agentName;
      it->second.session = msg.agentSession;
    }
    if (auto it = heldOffers.find(msg.agentId); it != heldOffers.end()) {
      // The held offer is taken out under the lock and answered after the lock is released, since
      // answerOffer takes globalMu itself.
      waiting = std::move(it->second.msg);
      heldOffers.erase(it);
    }
  }
  broadcastHostStatus();
  if (waiting) answerOffer(*waiting);
}

void onAgentLeft(const SignalMessage& msg) {
  {
    std::lock_guard lock(globalMu);
    // A departing viewer's held offer is discarded, so its timer later finds nothing to drop.
    heldOffers.erase(msg.agentId);
  }
  removeHostAgent(msg.agentId);
  broadcastHostStatus();
}

// The page's kick button.
void disconnectAgentCommand(PageConn& asker, const base::Json& msg) {
  const std::string id = base::getString(msg, "agent_id");
  if (id.empty()) {
    sendJSON(asker, base::OrderedJson{{"type", "error"}, {"error", "agent_id required"}});
    // An empty id gets an error reply, and the page connection is closed.
    asker.close();
    return;
  }
  base::logf("disconnect_agent: host kicks agent {}", id);
  // The kick runs on its own task, so the page command returns without waiting for it.
  base::startTask("kick-agent", [id] { kickHostAgent(id); });
}

}  // namespace

void onHostPeerSignal(const SignalMessage& msg) {
  const std::string& t = msg.type;
  if (t == protocol::MsgOffer) {
    onOffer(msg);
  } else if (t == protocol::MsgIce) {
    onIce(msg);
  } else if (t == protocol::MsgAgentJoined) {
    onAgentJoined(msg);
  } else if (t == protocol::MsgAgentLeft) {
    onAgentLeft(msg);
  }
}

base::Result<void> startHostPeers(const hostPeerTimings& timings, const rtc::StackOptions& stack) {
  // Timings are set before the stack starts and before the handler is installed. If the stack
  // fails, neither the handler nor the kick command is installed, and peer messages only update
  // the relay tables.
  hostTimings = timings;
  if (auto started = rtc::startStack(stack); !started) return started;
  setHostPeerSignalHandler(onHostPeerSignal);
  registerUICommand("disconnect_agent", disconnectAgentCommand);
  return {};
}

}  // namespace norvane::app
