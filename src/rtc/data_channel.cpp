// A data channel: the library's channel, an observer on the signalling thread
// and an inbox of events that the connection's executor delivers in order.
#include <deque>
#include <mutex>

#include "base/log.h"
#include "rtc/channel_internal.h"
#include "rtc/stack.h"

namespace norvane::rtc {
namespace {

// The library's own send queue closes the channel when it would grow past
// 16 MiB; we refuse a send well before that.
constexpr std::uint64_t kMaxQueuedBytes = 15 * 1024 * 1024;

struct Event {
  enum Kind { Open, Close, Error, Message } kind;
  std::string data;
  bool text = false;
};

// Events from the signalling thread, delivered on the executor. Messages that
// arrive before a message handler is set wait here (and everything after
// them), so an early message is never lost or reordered.
class Inbox : public std::enable_shared_from_this<Inbox> {
 public:
  explicit Inbox(std::shared_ptr<Executor> executor) : executor_(std::move(executor)) {}

  void push(Event event) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      if (event.kind == Event::Message && !onMessage_ && events_.size() >= kMaxHeldEvents) {
        if (!warnedFull_) base::logf("[RTC] data channel: no message handler; dropping messages");
        warnedFull_ = true;
        return;
      }
      events_.push_back(std::move(event));
    }
    scheduleDrain();
  }

  void setOpen(DataChannel::OpenHandler handler) {
    {
      std::lock_guard lock(mu_);
      onOpen_ = std::move(handler);
      if (onOpen_ && openMissed_) {
        openMissed_ = false;
        events_.push_front(Event{Event::Open, {}, false});
      }
    }
    scheduleDrain();
  }
  void setClose(DataChannel::CloseHandler handler) {
    {
      std::lock_guard lock(mu_);
      onClose_ = std::move(handler);
      if (onClose_ && closeMissed_) {
        closeMissed_ = false;
        events_.push_front(Event{Event::Close, {}, false});
      }
    }
    scheduleDrain();
  }
  void setError(DataChannel::ErrorHandler handler) {
    std::lock_guard lock(mu_);
    onError_ = std::move(handler);
  }
  void setMessage(DataChannel::MessageHandler handler) {
    {
      std::lock_guard lock(mu_);
      onMessage_ = std::move(handler);
    }
    scheduleDrain();
  }

  // No handler runs after this returns, except one already running.
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    events_.clear();
    onOpen_ = nullptr;
    onClose_ = nullptr;
    onError_ = nullptr;
    onMessage_ = nullptr;
  }

 private:
  void scheduleDrain() {
    {
      std::lock_guard lock(mu_);
      if (closed_ || drainPosted_ || events_.empty()) return;
      drainPosted_ = true;
    }
    executor_->post([self = shared_from_this()] { self->drain(); });
  }

  void drain() {
    for (;;) {
      Event event;
      std::function<void()> call;
      {
        std::lock_guard lock(mu_);
        if (closed_ || events_.empty()) {
          drainPosted_ = false;
          return;
        }
        Event& front = events_.front();
        switch (front.kind) {
          case Event::Message:
            if (!onMessage_) {  // early message: wait for the handler
              drainPosted_ = false;
              return;
            }
            call = [handler = onMessage_, data = std::move(front.data), text = front.text]() mutable {
              handler(std::move(data), text);
            };
            break;
          case Event::Open:
            if (onOpen_) call = onOpen_;
            else openMissed_ = true;
            break;
          case Event::Close:
            if (onClose_) call = onClose_;
            else closeMissed_ = true;
            break;
          case Event::Error:
            if (onError_) call = [handler = onError_, text = front.data] { handler(text); };
            break;
        }
        events_.pop_front();
      }
      if (call) base::runGuarded("data channel handler", call);
    }
  }

  // Messages kept for a handler that is not set yet (a channel nobody
  // listens to must not grow without bound).
  static constexpr std::size_t kMaxHeldEvents = 4096;

  const std::shared_ptr<Executor> executor_;
  std::mutex mu_;  // guards everything below
  bool warnedFull_ = false;
  std::deque<Event> events_;
  bool drainPosted_ = false;
  bool closed_ = false;
  bool openMissed_ = false;
  bool closeMissed_ = false;
  DataChannel::OpenHandler onOpen_;
  DataChannel::CloseHandler onClose_;
  DataChannel::ErrorHandler onError_;
  DataChannel::MessageHandler onMessage_;
};

// Runs on the signalling thread only: turns the library's events into inbox
// events and does nothing else there.
class Observer final : public webrtc::DataChannelObserver {
 public:
  Observer(webrtc::DataChannelInterface* channel, std::shared_ptr<Inbox> inbox)
      : channel_(channel), inbox_(std::move(inbox)) {}

  void OnStateChange() override {
    switch (channel_->state()) {
      case webrtc::DataChannelInterface::kOpen:
        inbox_->push(Event{Event::Open, {}, false});
        break;
      case webrtc::DataChannelInterface::kClosed: {
        webrtc::RTCError error = channel_->error();
        if (!error.ok()) inbox_->push(Event{Event::Error, error.message(), false});
        inbox_->push(Event{Event::Close, {}, false});
        break;
      }
      default:
        break;
    }
  }
  void OnMessage(const webrtc::DataBuffer& buffer) override {
    inbox_->push(Event{Event::Message, std::string(buffer.data.data<char>(), buffer.data.size()), !buffer.binary});
  }

 private:
  webrtc::DataChannelInterface* const channel_;  // owned by the DataChannel
  const std::shared_ptr<Inbox> inbox_;
};

ChannelState toState(webrtc::DataChannelInterface::DataState state) {
  switch (state) {
    case webrtc::DataChannelInterface::kConnecting: return ChannelState::Connecting;
    case webrtc::DataChannelInterface::kOpen: return ChannelState::Open;
    case webrtc::DataChannelInterface::kClosing: return ChannelState::Closing;
    case webrtc::DataChannelInterface::kClosed: return ChannelState::Closed;
  }
  return ChannelState::Closed;
}

}  // namespace

struct DataChannel::Impl {
  std::string label;
  MessageLimit limit;
  std::shared_ptr<Inbox> inbox;
  std::mutex mu;  // guards channel and observer
  ::rtc::scoped_refptr<webrtc::DataChannelInterface> channel;  // none once closed
  std::unique_ptr<Observer> observer;
  bool attached = false;

  ::rtc::scoped_refptr<webrtc::DataChannelInterface> current() {
    std::lock_guard lock(mu);
    return channel;
  }
  base::Result<void> send(std::string_view bytes, bool binary);
};

const char* channelStateName(ChannelState state) {
  switch (state) {
    case ChannelState::Connecting: return "connecting";
    case ChannelState::Open: return "open";
    case ChannelState::Closing: return "closing";
    case ChannelState::Closed: return "closed";
  }
  return "closed";
}

std::shared_ptr<DataChannel> wrapChannel(::rtc::scoped_refptr<webrtc::DataChannelInterface> channel,
                                         std::shared_ptr<Executor> executor, MessageLimit limit) {
  auto impl = std::make_unique<DataChannel::Impl>();
  impl->label = channel->label();
  impl->limit = std::move(limit);
  impl->inbox = std::make_shared<Inbox>(std::move(executor));
  impl->observer = std::make_unique<Observer>(channel.get(), impl->inbox);
  impl->channel = std::move(channel);
  return std::make_shared<DataChannel>(std::move(impl));
}

void attachOnSignalingThread(DataChannel& channel) {
  DataChannel::Impl& impl = channel.impl();
  std::lock_guard lock(impl.mu);
  if (!impl.channel || impl.attached) return;
  impl.attached = true;
  // Registering delivers messages the library kept for us, so an open that
  // already happened goes into the inbox first.
  if (impl.channel->state() == webrtc::DataChannelInterface::kOpen) impl.inbox->push(Event{Event::Open, {}, false});
  impl.channel->RegisterObserver(impl.observer.get());
}

DataChannel::DataChannel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DataChannel::~DataChannel() { close(); }

std::string DataChannel::label() const { return impl_->label; }

void DataChannel::onOpen(OpenHandler handler) { impl_->inbox->setOpen(std::move(handler)); }
void DataChannel::onClose(CloseHandler handler) { impl_->inbox->setClose(std::move(handler)); }
void DataChannel::onError(ErrorHandler handler) { impl_->inbox->setError(std::move(handler)); }
void DataChannel::onMessage(MessageHandler handler) { impl_->inbox->setMessage(std::move(handler)); }

base::Result<void> DataChannel::sendText(std::string_view text) { return impl_->send(text, false); }
base::Result<void> DataChannel::sendBinary(std::string_view bytes) { return impl_->send(bytes, true); }

base::Result<void> DataChannel::Impl::send(std::string_view bytes, bool binary) {
  std::size_t max = limit->load();
  if (bytes.size() > max) {
    return base::errorf("message of {} bytes is larger than the channel's limit of {} bytes", bytes.size(), max);
  }
  auto lease = leaseStack();
  if (!lease) return base::wrapError("send", lease.error());
  auto ch = current();
  if (!ch) return base::makeError("send: channel closed");
  base::Result<void> result;
  // One trip to the signalling thread for the checks and the send together.
  lease->handles.signaling->BlockingCall([&] {
    if (ch->state() != webrtc::DataChannelInterface::kOpen) {
      result = base::errorf("send: channel is {}", channelStateName(toState(ch->state())));
      return;
    }
    if (ch->buffered_amount() + bytes.size() > kMaxQueuedBytes) {
      result = base::errorf("send: {} bytes already queued", ch->buffered_amount());
      return;
    }
    if (!ch->Send(webrtc::DataBuffer(::rtc::CopyOnWriteBuffer(bytes.data(), bytes.size()), binary))) {
      result = base::makeError("send failed");
    }
  });
  return result;
}

ChannelState DataChannel::readyState() const {
  auto lease = leaseStack();
  auto ch = impl_->current();
  if (!lease || !ch) return ChannelState::Closed;
  return toState(ch->state());
}

std::uint64_t DataChannel::bufferedAmount() const {
  auto lease = leaseStack();
  auto ch = impl_->current();
  if (!lease || !ch) return 0;
  return ch->buffered_amount();
}

std::size_t DataChannel::maxMessageSize() const { return impl_->limit->load(); }

void DataChannel::close() {
  impl_->inbox->close();
  ::rtc::scoped_refptr<webrtc::DataChannelInterface> ch;
  bool attached = false;
  {
    std::lock_guard lock(impl_->mu);
    ch = std::move(impl_->channel);
    attached = impl_->attached;
  }
  if (!ch) return;
  auto lease = leaseStack();
  if (!lease) {
    // The threads the library would marshal these calls to are gone (the
    // stack closed every channel before stopping): keep the reference.
    ch.release();
    return;
  }
  if (attached) ch->UnregisterObserver();
  ch->Close();
  ch = nullptr;
}

}  // namespace norvane::rtc
