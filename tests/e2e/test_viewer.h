// A viewer peer for tests of the host: the rtc layer plus the relay client,
// doing what a viewer session does, reduced to what the host needs to see:
// join, offer, candidates, the two channels; it keeps what arrives on them.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "frames/chunk_assembler.h"
#include "frames/frame_format.h"
#include "protocol/signal_message.h"
#include "rtc/rtc.h"
#include "signal/client.h"
#include "support/waitfor.h"

namespace norvane::testing {

using namespace std::chrono_literals;
using protocol::SignalMessage;

// join() sends this code as the session and this password with it, so the host under test must be
// set up with the same pair.
inline constexpr const char* kCode = "111-222-333-444-555";
inline constexpr const char* kPassword = "Pass2345";

struct ViewerOptions {
  bool iceBeforeOffer = false;  // send every candidate as "ice" before the offer
  bool relayOnly = false;       // with the TURN settings from "joined"
};

// Tests first call join(), then offer(); callbacks from the rtc and relay layers come in on their
// own threads, so shared state is read and written only under mu_.
class TestViewer {
 public:
  using Options = ViewerOptions;

  // The peer connection is closed before the relay client, so nothing more goes out over the relay
  // for it.
  ~TestViewer() {
    if (auto pc = currentPC()) pc->close();
    if (client_) client_->Close();
  }

  // Joins with the password and returns the agent id from "joined".
  bool join(uint16_t relayPort, const std::string& name, const std::string& agentSession) {
    // Every incoming relay message goes to onMessage, which stores it for waitForMessage.
    auto connected = signal::Connect("ws://127.0.0.1:" + std::to_string(relayPort) + "/ws",
                                     [this](SignalMessage msg) { onMessage(std::move(msg)); });
    if (!connected) return false;
    client_ = *connected;
    SignalMessage join;
    join.type = protocol::MsgJoin;
    join.session = kCode;
    join.password = kPassword;
    join.hostName = name;
    join.agentSession = agentSession;
    (void)client_->Send(join);
    // The inbox is searched from its start, so a "joined" that arrives before this wait begins is
    // still found.
    auto joined = waitForMessage(protocol::MsgJoined);
    if (!joined) return false;
    joined_ = *joined;
    return true;
  }

  void send(std::string_view type) {
    // Sends a message that carries only its type, with every other field left empty.
    SignalMessage m;
    m.type = type;
    (void)client_->Send(m);
  }

  // Builds a fresh connection (replacing any earlier one) and sends its offer.
  base::Result<void> offer(const Options& options = {}) {
    // The earlier connection is closed first, so only the new one exchanges candidates and data.
    if (auto old = currentPC()) old->close();
    rtc::PeerConnectionConfig config;
    // With relayOnly the single ICE server is the TURN entry from "joined", and the relay-only
    // policy forbids direct candidates.
    if (options.relayOnly) {
      config.iceServers.push_back({joined_.turnUrls, joined_.turnUsername, joined_.turnPassword});
      config.policy = rtc::TransportPolicy::RelayOnly;
    }
    auto created = rtc::PeerConnection::create(config);
    if (!created) return base::makeError(created.error());
    auto pc = *created;
    {
      // All received state is reset under the lock; a fresh assembler makes sure chunks left over
      // from the old connection cannot join the new connection's frames.
      std::lock_guard lock(mu_);
      pc_ = pc;
      video_.reset();
      control_.reset();
      videoTexts_.clear();
      controlTexts_.clear();
      pictures_.clear();
      pictureCount_ = 0;
      assembler_ = std::make_shared<protocol::chunkAssembler>();
      controlOpen_ = false;
      answered_ = false;
    }
    // Without iceBeforeOffer each candidate is sent as it is found; with it no handler is set and
    // candidates go out only from the finished offer below.
    if (!options.iceBeforeOffer) {
      pc->onLocalCandidate([this](const std::string& json) { sendIce(json); });
    }
    // The video channel is unordered with no retransmissions, so lost pictures are dropped rather
    // than resent; the control channel keeps the defaults.
    rtc::DataChannelOptions unordered;
    unordered.ordered = false;
    unordered.maxRetransmits = 0;
    auto video = pc->createDataChannel("video", unordered);
    auto control = pc->createDataChannel("control");
    if (!video || !control) return base::makeError("cannot create the channels");
    (*video)->onMessage([this](std::string data, bool isText) {
      // Binary data returns before the lock is taken, because onVideoBinary takes mu_ itself and
      // std::mutex cannot be locked twice by one thread.
      if (!isText) return onVideoBinary(std::move(data));
      std::lock_guard lock(mu_);
      videoTexts_.push_back(std::move(data));
    });
    (*control)->onMessage([this](std::string data, bool isText) {
      std::lock_guard lock(mu_);
      if (isText) controlTexts_.push_back(std::move(data));
    });
    (*control)->onOpen([this] {
      std::lock_guard lock(mu_);
      controlOpen_ = true;
    });
    {
      std::lock_guard lock(mu_);
      video_ = *video;
      control_ = *control;
    }
    auto sdp = pc->createOffer();
    if (!sdp) return base::makeError(sdp.error());
    // The completion handle is taken before the local description is set; up to 3 s is then
    // allowed for gathering, and the offer goes out even if it has not finished.
    auto gathered = pc->gatheringComplete();
    if (auto set = pc->setLocalDescription(rtc::SdpType::Offer, *sdp); !set) return set;
    gathered->waitFor(3s);
    auto local = pc->localDescription();
    if (!local) return base::makeError(local.error());
    if (options.iceBeforeOffer) {
      // Each candidate of the offer also goes out as "ice" ahead of it.
      for (const auto& line : candidateLines(*local)) {
        // Every candidate is attributed to the first media section, index 0 with mid "0".
        base::Json c{{"candidate", line}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}};
        sendIce(c.dump());
      }
    }
    SignalMessage offer;
    offer.type = protocol::MsgOffer;
    offer.sdp = *local;
    (void)client_->Send(offer);
    // answerDelay measures from this moment to the time onMessage records the answer.
    offerSent_ = std::chrono::steady_clock::now();
    return {};
  }

  bool gotPing(std::chrono::milliseconds timeout = 15s) {
    return waitFor(
        [&] {
          std::lock_guard lock(mu_);
          for (const auto& t : videoTexts_) {
            // The first ping found decides the result: true only if the control channel is open by
            // then.
            if (t == R"({"type":"dc_ping"})") return controlOpen_;
          }
          return false;
        },
        timeout);
  }
  bool answered() {
    std::lock_guard lock(mu_);
    return answered_;
  }
  std::chrono::milliseconds answerDelay() {
    std::lock_guard lock(mu_);
    // Meaningful only once answered() is true; until then the stamp is not set by any answer.
    return std::chrono::duration_cast<std::chrono::milliseconds>(answeredAt_ - offerSent_);
  }
  std::shared_ptr<rtc::PeerConnection> currentPC() {
    std::lock_guard lock(mu_);
    return pc_;
  }
  std::string agentId() const { return joined_.agentId; }
  const SignalMessage& joined() const { return joined_; }
  // The viewer's connection goes away without a "leave" (the relay, which
  // would announce a lost connection, stays connected).
  void vanish() {
    if (auto pc = currentPC()) pc->close();
  }

  // Complete JPEG frame messages (kind 1) received so far; the newest few
  // are kept.
  size_t pictureCount() {
    std::lock_guard lock(mu_);
    return pictureCount_;
  }
  std::optional<std::vector<std::uint8_t>> lastPicture() {
    std::lock_guard lock(mu_);
    if (pictures_.empty()) return std::nullopt;
    return pictures_.back();
  }
  // Compares with the running count, so pictures received before this call also count toward
  // `count`.
  bool waitForPictures(size_t count, std::chrono::milliseconds timeout = 15s) {
    return waitFor([&] { return pictureCount() >= count; }, timeout);
  }
  // Text messages of the control channel, with the "type" wanted.
  std::vector<base::Json> controlMessages(const std::string& type) {
    std::lock_guard lock(mu_);
    std::vector<base::Json> out;
    for (const auto& t : controlTexts_) {
      auto m = base::parseJson(t);
      if (m && m->is_object() && base::getString(*m, "type") == type) out.push_back(*m);
    }
    return out;
  }
  std::vector<std::string> controlTypes() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& t : controlTexts_) {
      auto m = base::parseJson(t);
      if (m && m->is_object()) out.push_back(base::getString(*m, "type"));
    }
    return out;
  }
  // Stops reading the video channel's pictures (they pile up unsent on the
  // host when the channel is also blocked there).
  std::shared_ptr<rtc::DataChannel> videoChannel() {
    std::lock_guard lock(mu_);
    return video_;
  }

 private:
  // The assembler pointer is copied under the lock and used outside it; the shared_ptr keeps the
  // old assembler alive even if offer() replaces it in the meantime.
  void onVideoBinary(std::string data) {
    std::vector<std::uint8_t> bytes(data.begin(), data.end());
    std::optional<std::vector<std::uint8_t>> frame;
    std::shared_ptr<protocol::chunkAssembler> assembler;
    {
      std::lock_guard lock(mu_);
      assembler = assembler_;
    }
    // A chunk yields a frame only once the assembler has all its pieces; a whole frame is taken as
    // it is; anything else is dropped.
    switch (protocol::classifyVideoMessage(bytes)) {
      case protocol::VideoMessageClass::chunk:
        if (assembler) frame = assembler->process(std::move(bytes));
        break;
      case protocol::VideoMessageClass::frame:
        frame = std::move(bytes);
        break;
      case protocol::VideoMessageClass::ignore:
        break;
    }
    // Only frames whose first byte is kJpegFrame are counted; other kinds are ignored.
    if (!frame || frame->empty() || (*frame)[0] != protocol::kJpegFrame) return;
    std::lock_guard lock(mu_);
    ++pictureCount_;
    pictures_.push_back(std::move(*frame));
    // The deque keeps the newest 3 pictures, e.g. after a fourth arrives the first is dropped.
    if (pictures_.size() > 3) pictures_.pop_front();
  }

  // Returns each candidate line without its "a=" prefix, e.g. "a=candidate:1 1 UDP ...\r\n" gives
  // "candidate:1 1 UDP ..."; a last line with no line end runs to the end of the text and ends the
  // loop.
  static std::vector<std::string> candidateLines(const std::string& sdp) {
    std::vector<std::string> out;
    size_t pos = 0;
    while ((pos = sdp.find("a=candidate:", pos)) != std::string::npos) {
      size_t end = sdp.find_first_of("\r\n", pos);
      out.push_back(sdp.substr(pos + 2, end - pos - 2));
      pos = end;
    }
    return out;
  }

  void sendIce(const std::string& json) {
    SignalMessage ice;
    ice.type = protocol::MsgIce;
    ice.candidate = json;
    // Candidates found before a relay client exists are dropped.
    if (client_) (void)client_->Send(ice);
  }

  void onMessage(SignalMessage msg) {
    if (msg.type == protocol::MsgAnswer) {
      // The connection is fetched before this function takes mu_ itself, because currentPC locks
      // mu_ too.
      if (auto pc = currentPC()) (void)pc->setRemoteDescription(rtc::SdpType::Answer, msg.sdp);
      std::lock_guard lock(mu_);
      answered_ = true;
      answeredAt_ = std::chrono::steady_clock::now();
    } else if (msg.type == protocol::MsgIce) {
      if (auto pc = currentPC()) (void)pc->addRemoteCandidate(msg.candidate);
    }
    // Every message, answers and candidates included, also goes to the inbox, and every waiter is
    // woken to search it again.
    std::lock_guard lock(mu_);
    inbox_.push_back(std::move(msg));
    cv_.notify_all();
  }

  // Messages are never removed, so repeated waits for one type return the earliest match; nothing
  // comes back if none arrives within the timeout.
  std::optional<SignalMessage> waitForMessage(std::string_view type, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mu_);
    std::optional<SignalMessage> found;
    cv_.wait_for(lock, timeout, [&] {
      for (const auto& m : inbox_) {
        if (m.type == type) {
          found = m;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  std::shared_ptr<signal::Client> client_;
  // Written once by join(); the TURN settings are read from it by offer().
  SignalMessage joined_;
  std::chrono::steady_clock::time_point offerSent_;
  std::mutex mu_;  // guards the members below
  std::condition_variable cv_;
  // Grows for the whole life of the viewer; nothing removes entries.
  std::deque<SignalMessage> inbox_;
  std::shared_ptr<rtc::PeerConnection> pc_;
  std::shared_ptr<rtc::DataChannel> video_, control_;
  std::vector<std::string> videoTexts_;
  std::vector<std::string> controlTexts_;
  std::deque<std::vector<std::uint8_t>> pictures_;
  size_t pictureCount_ = 0;
  // Replaced by a fresh one on each offer().
  std::shared_ptr<protocol::chunkAssembler> assembler_ = std::make_shared<protocol::chunkAssembler>();
  bool controlOpen_ = false;
  bool answered_ = false;
  std::chrono::steady_clock::time_point answeredAt_;
};

}  // namespace norvane::testing
