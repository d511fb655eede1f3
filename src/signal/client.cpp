#include "signal/client.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>

#include "base/log.h"
#include "signal/relay_url.h"
#include "signal/tls.h"
#include "signal/ws_transport.h"

namespace norvane::signal {
namespace {

namespace net = boost::asio;
using detail::ErrorCode;
using SteadyClock = std::chrono::steady_clock;

std::string formatDuration(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

}  // namespace

// Everything a connection shares between its two threads and its callers.
// Members marked "I/O thread" are touched only by handlers running on `ioc`.
// Both threads hold the state; the I/O thread's handlers refer to it by
// plain pointer, which is safe because they only ever run on that thread.
struct Client::State {
  State(ClientOptions opts, OnMessage handler)
      : options(std::move(opts)),
        onMsg(std::move(handler)),
        work(net::make_work_guard(ioc)),
        pingTimer(ioc),
        readDeadline(ioc),
        dialDeadline(ioc) {}

  // --- any thread ---
  void close();
  // --- I/O thread ---
  struct DialOutcome {
    std::string error;      // empty: connected
    bool timedOut = false;  // the dial may still be finishing on the I/O thread
  };
  void dial(const RelayUrl& url, std::function<void(DialOutcome)> report);
  void finishDial(DialOutcome outcome);
  void startPumps();
  void startRead();
  void waitReadDeadline();
  void waitPingTimer();
  void kickWriter();
  void shutdownIo();
  // --- reader thread ---
  void readerLoop();

  const ClientOptions options;
  const OnMessage onMsg;
  const std::shared_ptr<base::OneShot> done = std::make_shared<base::OneShot>();

  // Destroyed last: the timers, the transport and the work guard below
  // unregister from it in their destructors.
  net::io_context ioc{1};
  net::executor_work_guard<net::io_context::executor_type> work;  // I/O thread after start
  std::unique_ptr<net::ssl::context> tls;                          // wss only
  std::unique_ptr<detail::WsTransport> transport;
  net::steady_timer pingTimer;     // I/O thread
  net::steady_timer readDeadline;  // I/O thread
  net::steady_timer dialDeadline;  // I/O thread

  mutable std::mutex closeMu;
  bool closed = false;  // guarded by closeMu

  std::mutex queueMu;
  std::deque<std::string> sendQueue;  // guarded by queueMu
  bool kickPending = false;           // guarded by queueMu: a kickWriter is posted

  // I/O thread.
  std::function<void(DialOutcome)> dialReport;
  bool dialFinished = false;
  bool dialTimedOut = false;
  bool ioClosed = false;
  bool writing = false;
  bool pingDue = false;
  bool writerFailed = false;
  std::string writingNow;

  // The hand-over of one received message to the reader thread. The I/O
  // thread reads the next message only after the handler has returned, so
  // at most one is ever waiting.
  std::mutex handoffMu;
  std::condition_variable handoffCv;
  std::optional<std::string> received;  // guarded by handoffMu
  bool readerStop = false;              // guarded by handoffMu
  bool inHandler = false;               // guarded by handoffMu
};

void Client::State::close() {
  {
    std::lock_guard lock(closeMu);
    if (closed) return;
    closed = true;
  }
  net::post(ioc, [this] { shutdownIo(); });
  {
    std::lock_guard lock(handoffMu);
    readerStop = true;
  }
  handoffCv.notify_all();
  done->fire();
}

void Client::State::dial(const RelayUrl& url, std::function<void(DialOutcome)> report) {
  dialReport = std::move(report);
  dialDeadline.expires_after(options.handshakeTimeout);
  dialDeadline.async_wait([this, url](ErrorCode ec) {
    if (ec || dialFinished) return;
    // Reported at once: a name lookup cannot be interrupted, and the caller
    // must not wait for it beyond the handshake time-out.
    dialTimedOut = true;
    transport->closeSocket();
    finishDial(DialOutcome{fmt::format("dial {}: handshake timed out after {}", url.hostHeader,
                                       formatDuration(options.handshakeTimeout)),
                           true});
  });
  transport->asyncOpen(url, [this, url](ErrorCode ec, const char* stage, std::string detail) {
    dialFinished = true;
    dialDeadline.cancel();
    if (dialTimedOut) {
      transport->closeSocket();
      work.reset();
      return;
    }
    if (!ec) {
      startPumps();
      finishDial(DialOutcome{});
      return;
    }
    transport->closeSocket();
    work.reset();
    // Only host and port: the path or query of a relay URL could carry a token.
    if (!detail.empty()) {
      finishDial(DialOutcome{fmt::format("dial {}: {}: {} ({})", url.hostHeader, stage, ec.message(), detail)});
    } else {
      finishDial(DialOutcome{fmt::format("dial {}: {}: {}", url.hostHeader, stage, ec.message())});
    }
  });
}

// Reports the dial's outcome once; the caller of Connect waits for it.
void Client::State::finishDial(DialOutcome outcome) {
  auto report = std::move(dialReport);
  dialReport = nullptr;
  if (report) report(std::move(outcome));
}

void Client::State::startPumps() {
  // Only the relay's pings keep the connection; our own traffic and the
  // relay's pongs or messages do not.
  transport->setPingObserver([this] { readDeadline.expires_after(options.readTimeout); });
  readDeadline.expires_after(options.readTimeout);
  waitReadDeadline();
  pingTimer.expires_after(options.pingInterval);
  waitPingTimer();
  startRead();
}

void Client::State::waitReadDeadline() {
  // Moving the deadline cancels this wait; the handler then waits again for
  // the new expiry, so exactly one wait is ever pending.
  readDeadline.async_wait([this](ErrorCode) {
    if (ioClosed) return;
    if (readDeadline.expiry() <= SteadyClock::now()) {
      close();
      return;
    }
    waitReadDeadline();
  });
}

void Client::State::waitPingTimer() {
  pingTimer.async_wait([this](ErrorCode ec) {
    if (ec || ioClosed) return;
    pingDue = true;
    kickWriter();
    pingTimer.expires_after(options.pingInterval);
    waitPingTimer();
  });
}

void Client::State::startRead() {
  transport->asyncRead([this](ErrorCode ec, std::string message) {
    if (ec) {
      close();  // peer gone, network error or our own close: the client ends
      return;
    }
    if (ioClosed) return;
    {
      std::lock_guard lock(handoffMu);
      received = std::move(message);
    }
    handoffCv.notify_all();
  });
}

// One frame at a time: a due ping first, then queued messages in order.
void Client::State::kickWriter() {
  if (ioClosed || writing) return;
  if (pingDue) {
    pingDue = false;
    writing = true;
    transport->asyncPing([this](ErrorCode ec) {
      writing = false;
      if (ioClosed) return;
      if (ec) {
        base::logf("[SIG-WRITE] ERROR writing ping: {}", ec.message());
        writerFailed = true;
        close();
        return;
      }
      kickWriter();
    });
    return;
  }
  {
    std::lock_guard lock(queueMu);
    kickPending = false;
    if (sendQueue.empty()) return;
    writingNow = std::move(sendQueue.front());
    sendQueue.pop_front();
  }
  writing = true;
  transport->asyncWriteText(writingNow, [this](ErrorCode ec) {
    writing = false;
    if (ioClosed) return;
    if (ec) {
      base::logf("[SIG-WRITE] ERROR writing text: {}", ec.message());
      writerFailed = true;
      close();
      return;
    }
    base::logf("[SIG-WRITE] wrote text: {} bytes", writingNow.size());
    writingNow.clear();
    kickWriter();
  });
}

void Client::State::shutdownIo() {
  if (ioClosed) return;
  ioClosed = true;
  if (!writerFailed) base::logLine("[SIG-WRITE] done channel closed, exiting writePump");
  pingTimer.cancel();
  readDeadline.cancel();
  dialDeadline.cancel();
  transport->closeSocket();
  work.reset();
}

void Client::State::readerLoop() {
  for (;;) {
    std::string text;
    {
      std::unique_lock lock(handoffMu);
      handoffCv.wait(lock, [this] { return readerStop || received.has_value(); });
      if (readerStop) return;
      text = std::move(*received);
      received.reset();
      inHandler = true;
    }
    // Text that is not a valid message is skipped without a word.
    auto msg = protocol::DecodeSignalMessage(text);
    if (msg.ok() && onMsg) {
      base::runGuarded("signal message handler", [&] { onMsg(std::move(*msg)); });
    }
    {
      std::lock_guard lock(handoffMu);
      inHandler = false;
      if (readerStop) return;
    }
    net::post(ioc, [this] {
      if (!ioClosed) startRead();
    });
  }
}

Client::Client(std::shared_ptr<State> state, std::thread ioThread, std::thread readerThread)
    : state_(std::move(state)), ioThread_(std::move(ioThread)), readerThread_(std::move(readerThread)) {}

Client::~Client() {
  state_->close();
  if (ioThread_.joinable()) ioThread_.join();
  bool busy;
  {
    std::lock_guard lock(state_->handoffMu);
    busy = state_->inHandler;
  }
  if (!readerThread_.joinable()) return;
  // A busy reader (perhaps the very thread running this destructor) keeps
  // its own reference to the state and ends as soon as the handler returns.
  if (busy || readerThread_.get_id() == std::this_thread::get_id()) {
    readerThread_.detach();
  } else {
    readerThread_.join();
  }
}

base::Result<void> Client::Send(const protocol::SignalMessage& msg) {
  if (IsClosed()) {
    base::logf("[SIG-SEND] DROPPED (client closed): type={}", msg.type);
    return {};
  }
  auto data = protocol::EncodeSignalMessage(msg);
  if (!data) return base::makeError(data.error());
  const size_t len = data->size();
  size_t depth = 0;
  bool dropped = false;
  bool post = false;
  {
    std::lock_guard lock(state_->queueMu);
    if (state_->sendQueue.size() >= kSendQueueCapacity) {
      dropped = true;
    } else {
      state_->sendQueue.push_back(std::move(*data));
      if (!state_->kickPending) state_->kickPending = post = true;
    }
    depth = state_->sendQueue.size();
  }
  if (post) {
    State* st = state_.get();
    net::post(st->ioc, [st] { st->kickWriter(); });
  }
  if (dropped) {
    base::logf("[SIG-SEND] DROPPED (sendCh full): type={} len={} sendCh={}/{}", msg.type, len, depth,
               kSendQueueCapacity);
  } else {
    base::logf("[SIG-SEND] queued: type={} len={} sendCh={}/{}", msg.type, len, depth, kSendQueueCapacity);
  }
  return {};
}

void Client::Close() { state_->close(); }

bool Client::IsClosed() const {
  std::lock_guard lock(state_->closeMu);
  return state_->closed;
}

std::shared_ptr<const base::OneShot> Client::Done() const { return state_->done; }

base::Result<std::shared_ptr<Client>> Connect(const std::string& url, OnMessage onMsg, const ClientOptions& options) {
  auto parsed = ParseRelayUrl(url);
  if (!parsed) return base::makeError(parsed.error());

  auto state = std::make_shared<Client::State>(options, std::move(onMsg));
  if (parsed->secure) {
    auto tls = detail::makeClientTlsContext(options.extraTrustAnchorPem);
    if (!tls) return base::makeError(tls.error());
    state->tls = std::move(*tls);
  }
  state->transport = detail::makeWsTransport(state->ioc, *parsed, state->tls.get(), options.maxMessageBytes);

  std::promise<Client::State::DialOutcome> dialed;
  auto dialResult = dialed.get_future();
  Client::State* st = state.get();
  net::post(st->ioc, [st, url = *parsed, &dialed] {
    st->dial(url, [&dialed](Client::State::DialOutcome outcome) { dialed.set_value(std::move(outcome)); });
  });
  std::thread ioThread([state] {
    // A handler that throws is logged and the loop goes on: the connection
    // must not hang because one completion failed.
    while (!base::runGuarded("signal client I/O", [&] { state->ioc.run(); })) {
    }
  });

  Client::State::DialOutcome outcome = dialResult.get();
  if (!outcome.error.empty()) {
    // After a time-out the I/O thread may still wait for a name lookup; it
    // holds the state and ends on its own.
    if (outcome.timedOut) {
      ioThread.detach();
    } else {
      ioThread.join();
    }
    return base::makeError(std::move(outcome.error));
  }
  std::thread readerThread([state] {
    base::runGuarded("signal client reader", [&] { state->readerLoop(); });
    state->close();
  });
  return std::shared_ptr<Client>(new Client(state, std::move(ioThread), std::move(readerThread)));
}

}  // namespace norvane::signal
