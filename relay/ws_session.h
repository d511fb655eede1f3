// One WebSocket client of the relay (a host or a viewer). All of its work
// runs on its own strand; other threads reach it only through send(), which
// posts to that strand. Writes go out one at a time from a bounded queue, so
// a slow or dead client costs a bounded amount of memory and never holds up
// anyone else: when its queue overflows, the connection is closed.
#pragma once

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <string>

#include "base/log.h"
#include "base/text.h"
#include "base/task.h"
#include "relay/context.h"
#include "relay/peer.h"

namespace norvane::relay {

// Handles one WebSocket client of the relay. start() accepts the upgrade; a read loop then hands
// each text message to the router. Two timers send pings and close a silent connection. send() may
// be called from any thread: it reserves room in atomic counters, then posts to the stream's
// executor, where a queue writes one frame at a time. shutdown() runs at most once: it closes the
// socket, drops the queue and reports the session to the router.
template <class Stream>
class WsSession : public Peer, public std::enable_shared_from_this<WsSession<Stream>> {
 public:
  using Clock = std::chrono::steady_clock;

  WsSession(Stream&& stream, ServerContext& ctx, uint64_t id, std::string remote)
      : ws_(std::move(stream)),
        ctx_(ctx),
        id_(id),
        remote_(std::move(remote)),
        pingTimer_(ws_.get_executor()),
        idleTimer_(ws_.get_executor()) {}

  uint64_t id() const override { return id_; }
  const std::string& remote() const override { return remote_; }

  // Room is reserved before the post, so messages still in flight count against the limits. With a
  // limit of 100 messages, the 101st sees messages=101, undoes its reservation and is dropped.
  void send(std::string text) override {
    size_t bytes = text.size();
    size_t messages = queuedMessages_.fetch_add(1) + 1;
    size_t total = queuedBytes_.fetch_add(bytes) + bytes;
    if (messages > ctx_.config.sendQueueMessages || total > ctx_.config.sendQueueBytes) {
      queuedMessages_.fetch_sub(1);
      queuedBytes_.fetch_sub(bytes);
      // Only the first overflow posts a shutdown; later overflows just drop their message.
      if (!overflowed_.exchange(true)) {
        // The shared pointer keeps the session alive until the posted handler runs.
        boost::asio::post(ws_.get_executor(), [self = this->shared_from_this(), messages, total] {
          self->shutdown(fmt::format("send queue full ({} messages, {} bytes): client too slow", messages, total));
        });
      }
      return;
    }
    boost::asio::post(ws_.get_executor(), [self = this->shared_from_this(), text = std::move(text)]() mutable {
      self->enqueue(Outgoing{false, std::move(text)});
    });
  }

  // Completes the WebSocket handshake for an upgrade request already read.
  void start(boost::beast::http::request<boost::beast::http::string_body> request) {
    namespace websocket = boost::beast::websocket;
    // The second and third arguments turn off Beast's own idle timeout and keep-alive pings, since
    // armPing and armIdle do that work.
    ws_.set_option(websocket::stream_base::timeout{ctx_.config.handshakeTimeout, websocket::stream_base::none(),
                                                   false});
    ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
      res.set(boost::beast::http::field::server, "norvane-relay");
    }));
    // A larger message fails the read, which ends the session through onRead.
    ws_.read_message_max(ctx_.config.maxMessageBytes);
    // Pongs (and pings) count as signs of life just like messages.
    ws_.control_callback([this](websocket::frame_type, boost::beast::string_view) { lastHeard_ = Clock::now(); });
    ws_.async_accept(request, [self = this->shared_from_this()](boost::beast::error_code ec) { self->onAccept(ec); });
  }

 private:
  struct Outgoing {
    bool ping = false;
    std::string text;
  };

  void onAccept(boost::beast::error_code ec) {
    if (ec) return shutdown("handshake: " + ec.message());
    // counted_ lets shutdown decrement openConnections only for sessions that were counted here.
    ctx_.openConnections.fetch_add(1);
    counted_ = true;
    base::logf("[RELAY] conn {} ({}): websocket open", id_, remote_);
    lastHeard_ = Clock::now();
    armPing();
    armIdle();
    doRead();
  }

  void doRead() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](boost::beast::error_code ec, size_t) {
      self->onRead(ec);
    });
  }

  void onRead(boost::beast::error_code ec) {
    if (ec) {
      return shutdown(ec == boost::beast::websocket::error::closed ? "closed by client" : "read: " + ec.message());
    }
    lastHeard_ = Clock::now();
    // The buffer is copied and emptied so the next read starts clean.
    std::string text = boost::beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    auto self = this->shared_from_this();
    base::runGuarded("relay message handler", [&] { ctx_.router.onMessage(self, text); });
    // The next read is started only after the router returns, so each client's messages are
    // handled in order.
    doRead();
  }

  void armPing() {
    pingTimer_.expires_after(ctx_.config.pingInterval);
    pingTimer_.async_wait([self = this->shared_from_this()](boost::beast::error_code ec) {
      if (ec || self->closed_) return;
      // While writes are stalled, at most one ping waits in the queue instead of one per interval.
      if (!self->pingQueued_) {
        self->pingQueued_ = true;
        self->enqueue(Outgoing{true, {}});
      }
      self->armPing();
    });
  }

  void armIdle() {
    // The deadline follows the last sign of life. With a 60s timeout, if a message arrives 10s
    // after arming, the timer still fires at 60s. It then finds only 50s of silence and re-arms
    // for lastHeard_ + 60s.
    idleTimer_.expires_at(lastHeard_ + ctx_.config.idleTimeout);
    idleTimer_.async_wait([self = this->shared_from_this()](boost::beast::error_code ec) {
      if (ec || self->closed_) return;
      auto silent = Clock::now() - self->lastHeard_;
      if (silent >= self->ctx_.config.idleTimeout) {
        return self->shutdown(fmt::format(
            "silent for {}ms", std::chrono::duration_cast<std::chrono::milliseconds>(silent).count()));
      }
      self->armIdle();
    });
  }

  void enqueue(Outgoing item) {
    if (closed_) return;
    queue_.push_back(std::move(item));
    doWrite();
  }

  void doWrite() {
    // Only one write is outstanding at a time, because the WebSocket stream allows a single write
    // operation at once.
    if (writing_ || queue_.empty() || closed_) return;
    writing_ = true;
    auto done = [self = this->shared_from_this()](boost::beast::error_code ec, size_t = 0) { self->onWritten(ec); };
    if (queue_.front().ping) {
      ws_.async_ping({}, done);
    } else {
      // Queued texts go out as text frames.
      ws_.text(true);
      ws_.async_write(boost::asio::buffer(queue_.front().text), done);
    }
  }

  void onWritten(boost::beast::error_code ec) {
    writing_ = false;
    if (closed_) return;  // shutdown() already dropped the queue
    // The front item is popped only after its write completes, so the buffer passed to async_write
    // stays valid. Only text items release the counters reserved by send().
    Outgoing item = std::move(queue_.front());
    queue_.pop_front();
    if (item.ping) {
      pingQueued_ = false;
    } else {
      queuedMessages_.fetch_sub(1);
      queuedBytes_.fetch_sub(item.text.size());
    }
    if (ec) return shutdown("write: " + ec.message());
    doWrite();
  }

  // Closes the socket (no close frame: the client may be dead) and tells the
  // registry once.
  void shutdown(const std::string& reason) {
    // Repeated calls, for example from a failed read and a failed write, do nothing after the
    // first.
    if (closed_) return;
    closed_ = true;
    if (counted_) ctx_.openConnections.fetch_sub(1);
    base::logf("[RELAY] conn {} ({}): closed: {}", id_, remote_, reason);
    pingTimer_.cancel();
    idleTimer_.cancel();
    queue_.clear();
    boost::beast::error_code ignored;
    auto& socket = boost::beast::get_lowest_layer(ws_).socket();
    socket.shutdown(boost::asio::socket_base::shutdown_both, ignored);
    socket.close(ignored);
    // The router is told last, after the timers are cancelled and the socket is closed.
    ctx_.router.onClose(this->shared_from_this());
  }

  boost::beast::websocket::stream<Stream> ws_;
  ServerContext& ctx_;
  const uint64_t id_;
  const std::string remote_;
  boost::asio::steady_timer pingTimer_;
  boost::asio::steady_timer idleTimer_;
  boost::beast::flat_buffer buffer_;
  // Strand-only state.
  std::deque<Outgoing> queue_;
  bool writing_ = false;
  bool pingQueued_ = false;
  bool closed_ = false;
  bool counted_ = false;
  // Updated by reads and control frames; armIdle measures silence from here.
  Clock::time_point lastHeard_ = Clock::now();
  // Shared with send() on other threads.
  std::atomic<size_t> queuedMessages_{0};
  std::atomic<size_t> queuedBytes_{0};
  // Stays true after the first overflow, so shutdown is posted only once.
  std::atomic<bool> overflowed_{false};
};

}  // namespace norvane::relay
