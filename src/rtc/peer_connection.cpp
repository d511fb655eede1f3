// A peer connection: the library's connection, an observer that only hands
// events to the connection's executor, descriptions and candidates.
#include <future>
#include <mutex>

#include "base/log.h"
#include "rtc/candidate.h"
#include "rtc/channel_internal.h"
#include "rtc/stack.h"

namespace norvane::rtc {
namespace {

// How long a call waits for the library's answer.
constexpr auto kCallTimeout = std::chrono::seconds(10);
// Checked in both set-description calls before the stack is leased; larger SDP is refused
// outright.
constexpr std::size_t kMaxSdp = 256 * 1024;
// Past this many early candidates, addRemoteCandidate returns an error instead of growing the
// queue.
constexpr std::size_t kMaxPendingCandidates = 256;

// Yields the names handed to the onIceState handler; states not listed give "", which
// OnStandardizedIceConnectionChange drops.
const char* iceStateName(webrtc::PeerConnectionInterface::IceConnectionState state) {
  using S = webrtc::PeerConnectionInterface::IceConnectionState;
  switch (state) {
    case S::kIceConnectionNew: return "new";
    case S::kIceConnectionChecking: return "checking";
    case S::kIceConnectionConnected: return "connected";
    case S::kIceConnectionCompleted: return "completed";
    case S::kIceConnectionDisconnected: return "disconnected";
    case S::kIceConnectionFailed: return "failed";
    case S::kIceConnectionClosed: return "closed";
    default: return "";
  }
}

// Waits up to kCallTimeout (10 s); on time-out the future is left unread and an error is returned
// in place of the library's answer.
template <typename T>
base::Result<T> waitResult(std::future<base::Result<T>>& future, const char* what) {
  if (future.wait_for(kCallTimeout) != std::future_status::ready) {
    return base::errorf("{}: no answer from the WebRTC stack", what);
  }
  return future.get();
}

class CreateObserver : public webrtc::CreateSessionDescriptionObserver {
 public:
  // The library hands the description over, so it is wrapped to be deleted here; the caller gets
  // only its serialized text.
  void OnSuccess(webrtc::SessionDescriptionInterface* description) override {
    std::unique_ptr<webrtc::SessionDescriptionInterface> owned(description);
    std::string sdp;
    owned->ToString(&sdp);
    promise.set_value(std::move(sdp));
  }
  // Failure resolves the same promise with an error, so waitResult returns on either outcome.
  void OnFailure(webrtc::RTCError error) override { promise.set_value(base::makeError(error.message())); }
  std::promise<base::Result<std::string>> promise;
};

class SetLocalObserver : public webrtc::SetLocalDescriptionObserverInterface {
 public:
  void OnSetLocalDescriptionComplete(webrtc::RTCError error) override {
    // Turns the library's RTCError into a Result: empty on success, the error's message otherwise.
    promise.set_value(error.ok() ? base::Result<void>() : base::Result<void>(base::makeError(error.message())));
  }
  std::promise<base::Result<void>> promise;
};

class SetRemoteObserver : public webrtc::SetRemoteDescriptionObserverInterface {
 public:
  void OnSetRemoteDescriptionComplete(webrtc::RTCError error) override {
    promise.set_value(error.ok() ? base::Result<void>() : base::Result<void>(base::makeError(error.message())));
  }
  std::promise<base::Result<void>> promise;
};

// Any value other than Offer becomes an answer.
webrtc::SdpType toSdpType(SdpType type) { return type == SdpType::Offer ? webrtc::SdpType::kOffer : webrtc::SdpType::kAnswer; }

}  // namespace

// Declared in stats.cpp.
base::Result<IceReport> collectIceReport(::rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc,
                                         std::chrono::milliseconds timeout);

// Defined after PeerConnection::Impl, so the observer's posted tasks, written before Impl is
// complete, can still reach its methods.
void deliverChannel(PeerConnection& connection, std::shared_ptr<DataChannel> channel);
void deliverIceState(PeerConnection& connection, const std::string& name);
void deliverCandidate(PeerConnection& connection, const std::string& json);

// Runs on the signalling thread: it never touches the PeerConnection object
// (whose last owner must never be this thread), only posts to the executor.
class PcObserver final : public webrtc::PeerConnectionObserver {
 public:
  // Built by Impl before the library connection exists, sharing Impl's executor, message limit and
  // gathering one-shot.
  PcObserver(std::shared_ptr<Executor> executor, MessageLimit limit, std::shared_ptr<base::OneShot> gathered)
      : executor_(std::move(executor)), limit_(std::move(limit)), gathered_(std::move(gathered)) {}

  // Called in create() right after the PeerConnection is made and before the library is given this
  // observer, so callbacks always have an owner to lock.
  void setOwner(std::weak_ptr<PeerConnection> owner) { owner_ = std::move(owner); }

  void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState) override {}

  // Wrapping and attaching happen here on the signalling thread, so the channel's inbox collects
  // its events before the channel is handed over. If the connection is gone or closed when the
  // task runs, the channel is closed rather than left open with nobody holding it.
  void OnDataChannel(::rtc::scoped_refptr<webrtc::DataChannelInterface> channel) override {
    auto wrapped = wrapChannel(std::move(channel), executor_, limit_);
    attachOnSignalingThread(*wrapped);
    executor_->post([owner = owner_, wrapped = std::move(wrapped)]() mutable {
      auto self = owner.lock();
      if (!self || self->closed()) {
        wrapped->close();
        return;
      }
      deliverChannel(*self, std::move(wrapped));
    });
  }

  // Each known state is posted; the task stores it in Impl::iceState and passes it to the handler.
  void OnStandardizedIceConnectionChange(webrtc::PeerConnectionInterface::IceConnectionState state) override {
    std::string name = iceStateName(state);
    if (name.empty()) return;
    executor_->post([owner = owner_, name] {
      if (auto self = owner.lock()) deliverIceState(*self, name);
    });
  }

  void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState state) override {
    // Only completion fires the one-shot; close() fires it as well.
    if (state == webrtc::PeerConnectionInterface::kIceGatheringComplete) gathered_->fire();
  }

  // A candidate the library cannot serialize is skipped; the rest are encoded to JSON here, so the
  // posted task carries only a string.
  void OnIceCandidate(const webrtc::IceCandidateInterface* candidate) override {
    CandidateFields fields;
    if (!candidate->ToString(&fields.candidate)) return;
    fields.sdpMid = candidate->sdp_mid();
    fields.sdpMLineIndex = candidate->sdp_mline_index();
    fields.usernameFragment = candidate->candidate().username();
    executor_->post([owner = owner_, json = encodeCandidate(fields)] {
      if (auto self = owner.lock()) deliverCandidate(*self, json);
    });
  }

 private:
  const std::shared_ptr<Executor> executor_;
  const MessageLimit limit_;
  const std::shared_ptr<base::OneShot> gathered_;
  // Weak, so posted tasks skip delivery once the connection is destroyed instead of keeping it
  // alive.
  std::weak_ptr<PeerConnection> owner_;  // set before the connection exists
};

struct PeerConnection::Impl {
  // Starting the executor is part of building Impl; close() stops it.
  std::shared_ptr<Executor> executor = Executor::start("rtc connection");
  // Starts from maxMessageSizeFromSdp("") and is replaced when a remote description is set; every
  // wrapped channel shares this pointer, so their sends see the new limit.
  MessageLimit limit = std::make_shared<std::atomic<std::size_t>>(maxMessageSizeFromSdp(""));
  std::shared_ptr<base::OneShot> gathered = std::make_shared<base::OneShot>();
  // Outlives `pc`: the library calls it until Close() returns.
  std::unique_ptr<PcObserver> observer = std::make_unique<PcObserver>(executor, limit, gathered);
  // Atomic so the deliver methods and closed() read it without mu; close() uses exchange so only
  // its first caller proceeds.
  std::atomic<bool> closed{false};

  std::mutex mu;  // guards everything below; never held around a library call
  ::rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc;  // none once closed
  CandidateHandler onCandidate;
  StateHandler onState;
  ChannelHandler onChannel;
  std::string iceState = "new";
  // Until true, addRemoteCandidate queues candidates in pendingCandidates instead of giving them
  // to the library.
  bool remoteSet = false;
  std::vector<CandidateFields> pendingCandidates;
  // Weak references, so tracking keeps no channel alive; close() closes those still alive.
  std::vector<std::weak_ptr<DataChannel>> channels;

  ::rtc::scoped_refptr<webrtc::PeerConnectionInterface> current() {
    std::lock_guard lock(mu);
    return pc;
  }
  void track(const std::shared_ptr<DataChannel>& channel) {
    std::lock_guard lock(mu);
    // Expired entries are pruned on each insert, so the list holds only channels still owned
    // somewhere.
    std::erase_if(channels, [](const auto& weak) { return weak.expired(); });
    channels.push_back(channel);
  }

  // On the executor.
  void deliverChannel(std::shared_ptr<DataChannel> channel) {
    // Tracked even when no handler is set, so close() still closes the channel.
    track(channel);
    ChannelHandler handler;
    {
      std::lock_guard lock(mu);
      handler = onChannel;
    }
    // The handler is copied under mu and called without it, so it may call back into the
    // connection without deadlock; checking closed skips delivery once close() has begun.
    if (handler && !closed) handler(std::move(channel));
  }
  void deliverIceState(const std::string& name) {
    StateHandler handler;
    {
      std::lock_guard lock(mu);
      // Stored whether or not a handler is set, so iceState() reports the latest state.
      iceState = name;
      handler = onState;
    }
    if (handler && !closed) handler(name);
  }
  void deliverCandidate(const std::string& json) {
    CandidateHandler handler;
    {
      std::lock_guard lock(mu);
      handler = onCandidate;
    }
    if (handler && !closed) handler(json);
  }

  // Used directly by addRemoteCandidate and for the queued candidates flushed by
  // setRemoteDescription; it leases the stack itself.
  base::Result<void> addCandidate(const CandidateFields& fields) {
    auto lease = leaseStack();
    if (!lease) return base::wrapError("add candidate", lease.error());
    auto connection = current();
    if (!connection) return base::makeError("add candidate: connection closed");
    webrtc::SdpParseError error;
    std::unique_ptr<webrtc::IceCandidateInterface> candidate(
        webrtc::CreateIceCandidate(fields.sdpMid, std::max(fields.sdpMLineIndex, 0), fields.candidate, &error));
    if (!candidate) return base::errorf("add candidate: {}", error.description);
    if (!connection->AddIceCandidate(candidate.get())) return base::makeError("add candidate: refused");
    return {};
  }
};

void deliverChannel(PeerConnection& connection, std::shared_ptr<DataChannel> channel) {
  connection.impl().deliverChannel(std::move(channel));
}
void deliverIceState(PeerConnection& connection, const std::string& name) {
  connection.impl().deliverIceState(name);
}
void deliverCandidate(PeerConnection& connection, const std::string& json) {
  connection.impl().deliverCandidate(json);
}

PeerConnection::PeerConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PeerConnection::~PeerConnection() { close(); }

base::Result<std::shared_ptr<PeerConnection>> PeerConnection::create(const PeerConnectionConfig& config) {
  // Equal time-outs are allowed; only a disconnected time-out longer than the failed one is
  // refused.
  if (config.disconnectedTimeout > config.failedTimeout) {
    return base::makeError("create peer connection: the disconnected time-out is longer than the failed one");
  }
  webrtc::PeerConnectionInterface::RTCConfiguration rc;
  rc.sdp_semantics = webrtc::SdpSemantics::kUnifiedPlan;
  for (const IceServer& server : config.iceServers) {
    webrtc::PeerConnectionInterface::IceServer s;
    s.urls = server.urls;
    s.username = server.username;
    s.password = server.credential;
    rc.servers.push_back(std::move(s));
  }
  rc.type = config.policy == TransportPolicy::RelayOnly ? webrtc::PeerConnectionInterface::kRelay
                                                        : webrtc::PeerConnectionInterface::kAll;
  rc.ice_unwritable_timeout = static_cast<int>(config.disconnectedTimeout.count());
  rc.ice_inactive_timeout = static_cast<int>(config.failedTimeout.count());
  rc.stable_writable_connection_ping_interval_ms = static_cast<int>(config.keepAliveInterval.count());
  // The library refuses a configuration whose receiving time-out is shorter
  // than the ping intervals; keep its default (2.5 s) unless keep-alives are
  // sparser than that.
  rc.ice_connection_receiving_timeout = std::max(2500, static_cast<int>(config.keepAliveInterval.count()));

  // The owner is set on the observer before the library connection is created, so its first
  // callbacks can already reach this object.
  auto connection = std::make_shared<PeerConnection>(std::make_unique<Impl>());
  Impl& impl = *connection->impl_;
  impl.observer->setOwner(connection);
  {
    auto lease = leaseStack();
    if (!lease) {
      // Each failure path calls close(), which stops the executor and fires the gathering one-shot
      // before the error is returned.
      connection->close();
      return base::wrapError("create peer connection", lease.error());
    }
    webrtc::PeerConnectionDependencies deps(impl.observer.get());
    auto created = lease->handles.factory->CreatePeerConnectionOrError(rc, std::move(deps));
    if (!created.ok()) {
      connection->close();
      return base::errorf("create peer connection: {}", created.error().message());
    }
    std::lock_guard lock(impl.mu);
    // Stored under mu because other threads read it through current().
    impl.pc = created.MoveValue();
  }
  // Registering runs after the lease scope ends; if it fails, the connection just created is
  // closed.
  if (auto registered = registerConnection(connection); !registered) {
    connection->close();
    return base::wrapError("create peer connection", registered.error());
  }
  return connection;
}

void PeerConnection::onLocalCandidate(CandidateHandler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->onCandidate = std::move(handler);
}
void PeerConnection::onIceState(StateHandler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->onState = std::move(handler);
}
void PeerConnection::onDataChannel(ChannelHandler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->onChannel = std::move(handler);
}

base::Result<std::shared_ptr<DataChannel>> PeerConnection::createDataChannel(const std::string& label,
                                                                             const DataChannelOptions& options) {
  std::shared_ptr<DataChannel> channel;
  {
    auto lease = leaseStack();
    if (!lease) return base::wrapError("create data channel", lease.error());
    auto connection = impl_->current();
    if (!connection) return base::makeError("create data channel: connection closed");
    webrtc::DataChannelInit init;
    init.ordered = options.ordered;
    if (options.maxRetransmits) init.maxRetransmits = *options.maxRetransmits;
    auto created = connection->CreateDataChannelOrError(label, &init);
    if (!created.ok()) return base::errorf("create data channel: {}", created.error().message());
    channel = wrapChannel(created.MoveValue(), impl_->executor, impl_->limit);
    // Attaching waits on the signalling thread, where the channel's observer runs, so registration
    // and the first events happen on that thread.
    lease->handles.signaling->BlockingCall([&] { attachOnSignalingThread(*channel); });
    impl_->track(channel);
  }
  if (closed()) channel->close();  // lost a race with close(), which missed it
  return channel;
}

base::Result<std::string> PeerConnection::createOffer() {
  auto lease = leaseStack();
  if (!lease) return base::wrapError("create offer", lease.error());
  auto connection = impl_->current();
  if (!connection) return base::makeError("create offer: connection closed");
  auto observer = ::rtc::make_ref_counted<CreateObserver>();
  auto future = observer->promise.get_future();
  // The offer is produced asynchronously through the observer; waitResult blocks for it.
  connection->CreateOffer(observer.get(), webrtc::PeerConnectionInterface::RTCOfferAnswerOptions());
  return waitResult(future, "create offer");
}

base::Result<std::string> PeerConnection::createAnswer() {
  auto lease = leaseStack();
  if (!lease) return base::wrapError("create answer", lease.error());
  auto connection = impl_->current();
  if (!connection) return base::makeError("create answer: connection closed");
  auto observer = ::rtc::make_ref_counted<CreateObserver>();
  auto future = observer->promise.get_future();
  // Same path as createOffer, but for an answer.
  connection->CreateAnswer(observer.get(), webrtc::PeerConnectionInterface::RTCOfferAnswerOptions());
  return waitResult(future, "create answer");
}

base::Result<void> PeerConnection::setLocalDescription(SdpType type, const std::string& sdp) {
  // The size check comes first, so oversized SDP is refused without leasing the stack.
  if (sdp.size() > kMaxSdp) return base::errorf("set local description: {} bytes of SDP", sdp.size());
  auto lease = leaseStack();
  if (!lease) return base::wrapError("set local description", lease.error());
  auto connection = impl_->current();
  if (!connection) return base::makeError("set local description: connection closed");
  webrtc::SdpParseError error;
  auto description = webrtc::CreateSessionDescription(toSdpType(type), sdp, &error);
  if (!description) return base::errorf("set local description: {}", error.description);
  auto observer = ::rtc::make_ref_counted<SetLocalObserver>();
  auto future = observer->promise.get_future();
  // Completion is reported through SetLocalObserver's promise, which waitResult waits on.
  connection->SetLocalDescription(std::move(description), observer);
  return waitResult(future, "set local description");
}

base::Result<void> PeerConnection::setRemoteDescription(SdpType type, const std::string& sdp) {
  if (sdp.size() > kMaxSdp) return base::errorf("set remote description: {} bytes of SDP", sdp.size());
  std::vector<CandidateFields> pending;
  {
    auto lease = leaseStack();
    if (!lease) return base::wrapError("set remote description", lease.error());
    auto connection = impl_->current();
    if (!connection) return base::makeError("set remote description: connection closed");
    webrtc::SdpParseError error;
    auto description = webrtc::CreateSessionDescription(toSdpType(type), sdp, &error);
    if (!description) return base::errorf("set remote description: {}", error.description);
    auto observer = ::rtc::make_ref_counted<SetRemoteObserver>();
    auto future = observer->promise.get_future();
    connection->SetRemoteDescription(std::move(description), observer);
    auto result = waitResult(future, "set remote description");
    // On failure the limit stays unchanged and queued candidates stay queued for a later
    // successful call.
    if (!result) return result;
    // The limit is read from the remote SDP; channels already created see it too, since they share
    // the pointer.
    impl_->limit->store(maxMessageSizeFromSdp(sdp));
    std::lock_guard lock(impl_->mu);
    impl_->remoteSet = true;
    // Swapped under mu together with setting remoteSet, so every candidate either lands in this
    // batch or is added directly by a later addRemoteCandidate.
    pending.swap(impl_->pendingCandidates);
  }
  // Candidates that came early: the library rejects them before the remote
  // description, so they waited for it.
  for (const CandidateFields& fields : pending) {
    // A queued candidate that fails is only logged; the description itself was set, so the call
    // still succeeds.
    if (auto added = impl_->addCandidate(fields); !added) base::logf("[RTC] queued {}", added.error());
  }
  return {};
}

std::shared_ptr<base::OneShot> PeerConnection::gatheringComplete() const { return impl_->gathered; }

base::Result<std::string> PeerConnection::localDescription() const {
  auto lease = leaseStack();
  if (!lease) return base::wrapError("local description", lease.error());
  auto connection = impl_->current();
  if (!connection) return base::makeError("local description: connection closed");
  std::string sdp;
  bool present = false;
  // The description changes on the signalling thread as candidates arrive:
  // read it there.
  lease->handles.signaling->BlockingCall([&] {
    // present stays false when no local description exists or it cannot be serialized.
    if (const auto* description = connection->local_description()) present = description->ToString(&sdp);
  });
  if (!present) return base::makeError("local description: none set");
  return sdp;
}

base::Result<void> PeerConnection::addRemoteCandidate(std::string_view candidateJson) {
  auto fields = decodeCandidate(candidateJson);
  if (!fields) return base::Result<void>(base::makeError(fields.error()));
  // An empty candidate string marks the end of candidates and is accepted without going to the
  // library.
  if (fields->candidate.empty()) return {};  // end of candidates
  {
    std::lock_guard lock(impl_->mu);
    // pc is checked under the same lock as remoteSet, so a closed connection refuses a candidate
    // rather than queueing it.
    if (!impl_->pc) return base::makeError("add candidate: connection closed");
    if (!impl_->remoteSet) {
      if (impl_->pendingCandidates.size() >= kMaxPendingCandidates) {
        return base::makeError("add candidate: too many candidates before the remote description");
      }
      impl_->pendingCandidates.push_back(std::move(*fields));
      return {};
    }
  }
  // Called after the lock is released, since addCandidate calls into the library and mu is never
  // held around such calls.
  return impl_->addCandidate(*fields);
}

std::string PeerConnection::iceState() const {
  std::lock_guard lock(impl_->mu);
  return impl_->iceState;
}

base::Result<IceReport> PeerConnection::iceReport(std::chrono::milliseconds timeout) const {
  auto lease = leaseStack();
  if (!lease) return base::wrapError("statistics", lease.error());
  auto connection = impl_->current();
  if (!connection) return base::makeError("statistics: connection closed");
  // The stack stays leased while the report is collected, for up to `timeout`.
  return collectIceReport(connection, timeout);
}

Route PeerConnection::route() const {
  // Any failure to collect the report gives a default Route.
  auto report = iceReport();
  return report ? report->route : Route{};
}

void PeerConnection::close() {
  // The destructor calls this too; exchange makes every call after the first return at once.
  if (impl_->closed.exchange(true)) return;
  ::rtc::scoped_refptr<webrtc::PeerConnectionInterface> connection;
  std::vector<std::weak_ptr<DataChannel>> channels;
  {
    // Handlers are cleared under mu, so copies taken later find nothing to call; queued early
    // candidates are dropped.
    std::lock_guard lock(impl_->mu);
    connection = std::move(impl_->pc);
    channels.swap(impl_->channels);
    impl_->onCandidate = nullptr;
    impl_->onState = nullptr;
    impl_->onChannel = nullptr;
    impl_->pendingCandidates.clear();
  }
  // Channels are closed before the library connection, outside mu.
  for (auto& weak : channels) {
    if (auto channel = weak.lock()) channel->close();
  }
  if (connection) {
    auto lease = leaseStack();
    if (lease) {
      // The observer belongs to Impl, which outlives this call, so it is still valid while Close()
      // runs.
      connection->Close();
      connection = nullptr;
    } else {
      // Without the stack's threads, the reference is released without being dropped, so the
      // library object is never destroyed from here.
      connection.release();  // the stack's threads are gone; see stopStack
    }
  }
  // Tasks already queued still run; later posts are dropped. Safe when a handler closes its own
  // connection on the executor thread.
  impl_->executor->stop();
  impl_->gathered->fire();  // nobody waits for a gathering that will not end
}

bool PeerConnection::closed() const { return impl_->closed; }

// Mode "P2P" with a non-empty ip gives "P2P " followed by the ip; any other mode, or an empty ip,
// gives the mode alone.
std::string Route::text() const { return ip.empty() || mode != "P2P" ? mode : mode + " " + ip; }

}  // namespace norvane::rtc
