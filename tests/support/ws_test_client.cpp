/*
 * Runs a Beast WebSocket client on a private io_context thread and gives tests blocking calls.
 * Each blocking method posts its work to that thread and waits on a promise. A read loop re-arms
 * itself and pushes incoming messages into an inbox guarded by a mutex and condition variable.
 * Receivers wait on that condition, and a read error, close or abort sets the closed flag that
 * ends the waits. httpRequest is separate: it runs one request on a local io_context, to
 * completion on the caller's thread.
 */
#include "support/ws_test_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <future>
#include <thread>

namespace norvane::testing {
namespace beast = boost::beast;
namespace net = boost::asio;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

struct WsTestClient::Impl {
  net::io_context ioc;
  // Keeps ioc.run() from returning while no operation is pending, so the thread stays up between
  // posted calls; shutdownThread resets it.
  net::executor_work_guard<net::io_context::executor_type> work{ioc.get_executor()};
  websocket::stream<beast::tcp_stream> ws{ioc};
  beast::flat_buffer buffer;
  std::thread thread;

  mutable std::mutex mu;  // guards the fields below
  std::condition_variable cv;
  std::deque<Message> inbox;
  bool isClosed = false;
  int pingCount = 0;

  // Stops at the first error, and that error is what marks the connection closed. The payload is
  // copied out and the buffer emptied before the next read reuses the buffer.
  void startReading() {
    ws.async_read(buffer, [this](beast::error_code ec, size_t) {
      std::lock_guard lock(mu);
      if (ec) {
        isClosed = true;
      } else {
        inbox.push_back(Message{beast::buffers_to_string(buffer.data()), ws.got_binary()});
        buffer.consume(buffer.size());
      }
      cv.notify_all();
      if (!ec) startReading();
    });
  }

  // The socket close is posted so that it runs on the I/O thread instead of racing the handlers
  // that thread runs.
  void shutdownThread() {
    work.reset();
    net::post(ioc, [this] {
      beast::error_code ignored;
      beast::get_lowest_layer(ws).socket().close(ignored);
      // The WebSocket stream's own timers (a failed handshake leaves one
      // running) must not keep the thread alive.
      ioc.stop();
    });
    if (thread.joinable()) thread.join();
  }
};

WsTestClient::WsTestClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WsTestClient::~WsTestClient() { impl_->shutdownThread(); }

base::Result<std::unique_ptr<WsTestClient>> WsTestClient::connect(const std::string& host, uint16_t port,
                                                                   const std::string& path,
                                                                   std::chrono::milliseconds timeout) {
  auto impl = std::make_unique<Impl>();
  Impl* p = impl.get();
  // The thread starts before the client object exists. Any early error return drops the client,
  // and its destructor then stops and joins the thread.
  p->thread = std::thread([p] { p->ioc.run(); });
  std::unique_ptr<WsTestClient> client(new WsTestClient(std::move(impl)));
  // The promise is shared, so a handler that finishes after connect has given up still sets a live
  // promise.
  auto done = std::make_shared<std::promise<beast::error_code>>();
  auto result = done->get_future();
  net::post(p->ioc, [p, done, host, port, path, timeout] {
    beast::error_code ec;
    tcp::endpoint endpoint(net::ip::make_address(host, ec), port);
    if (ec) return done->set_value(ec);
    // This deadline covers only the TCP connect. It is cleared afterwards because the WebSocket
    // stream's suggested client timeouts take over.
    beast::get_lowest_layer(p->ws).expires_after(timeout);
    beast::get_lowest_layer(p->ws).async_connect(endpoint, [p, done, host, port, path](beast::error_code cec) {
      if (cec) return done->set_value(cec);
      beast::get_lowest_layer(p->ws).expires_never();
      p->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
      // Beast answers pings itself; this callback only counts them, under the inbox mutex.
      p->ws.control_callback([p](websocket::frame_type kind, beast::string_view) {
        if (kind != websocket::frame_type::ping) return;
        std::lock_guard lock(p->mu);
        ++p->pingCount;
      });
      // The Host header is host:port. Reading starts only after a successful handshake, so no read
      // is pending on a failed stream.
      p->ws.async_handshake(host + ":" + std::to_string(port), path, [p, done](beast::error_code hec) {
        if (!hec) p->startReading();
        done->set_value(hec);
      });
    });
  });
  // One extra second of slack lets the stream's own timeout report its error first.
  if (result.wait_for(timeout + std::chrono::seconds(1)) != std::future_status::ready) {
    return base::makeError("connect timed out");
  }
  if (auto ec = result.get()) return base::makeError("connect: " + ec.message());
  return client;
}

bool WsTestClient::sendText(const std::string& text) {
  Impl* p = impl_.get();
  auto done = std::make_shared<std::promise<beast::error_code>>();
  auto result = done->get_future();
  // The text is copied into shared ownership so the buffer outlives this call until the write
  // handler runs.
  auto owned = std::make_shared<std::string>(text);
  net::post(p->ioc, [p, done, owned] {
    p->ws.text(true);
    p->ws.async_write(net::buffer(*owned), [done, owned](beast::error_code ec, size_t) { done->set_value(ec); });
  });
  // Returns false on a write error, or when no result arrives within five seconds.
  if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return false;
  return !result.get();
}

std::optional<WsTestClient::Message> WsTestClient::receiveMessage(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mu);
  // Messages queued before a close are still handed out. nullopt means the wait timed out, or the
  // connection closed with nothing left.
  impl_->cv.wait_for(lock, timeout, [this] { return !impl_->inbox.empty() || impl_->isClosed; });
  if (impl_->inbox.empty()) return std::nullopt;
  Message message = std::move(impl_->inbox.front());
  impl_->inbox.pop_front();
  return message;
}

std::optional<std::string> WsTestClient::receiveText(std::chrono::milliseconds timeout) {
  auto message = receiveMessage(timeout);
  if (!message) return std::nullopt;
  return std::move(message->data);
}

std::optional<base::Json> WsTestClient::receive(std::chrono::milliseconds timeout) {
  auto text = receiveText(timeout);
  if (!text) return std::nullopt;
  auto parsed = base::parseJson(*text);
  // Unparsable text gives a discarded value rather than nullopt, so callers can tell a bad message
  // from no message.
  return parsed.ok() ? std::move(parsed).value() : base::Json(base::Json::value_t::discarded);
}

std::optional<base::Json> WsTestClient::receiveType(const std::string& type, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The remaining time is recomputed on each round, so skipped messages count against one
    // overall timeout.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto msg = receive(left);
    if (!msg) return std::nullopt;
    // Messages that do not match are removed from the inbox and lost.
    if (base::getString(*msg, "type") == type) return msg;
  }
}

bool WsTestClient::closed() const {
  std::lock_guard lock(impl_->mu);
  return impl_->isClosed;
}

bool WsTestClient::waitClosed(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [this] { return impl_->isClosed; });
}

int WsTestClient::pings() const {
  std::lock_guard lock(impl_->mu);
  return impl_->pingCount;
}

void WsTestClient::close() {
  Impl* p = impl_.get();
  auto done = std::make_shared<std::promise<void>>();
  auto result = done->get_future();
  net::post(p->ioc, [p, done] {
    p->ws.async_close(websocket::close_code::normal, [done](beast::error_code) { done->set_value(); });
  });
  // Each wait is capped at two seconds. The second wait lets the read loop observe the end of the
  // connection.
  result.wait_for(std::chrono::seconds(2));
  waitClosed(std::chrono::seconds(2));
}

void WsTestClient::abort() {
  Impl* p = impl_.get();
  auto done = std::make_shared<std::promise<void>>();
  auto result = done->get_future();
  net::post(p->ioc, [p, done] {
    beast::error_code ignored;
    // Closing the socket makes the pending read fail, and that failure sets the closed flag.
    beast::get_lowest_layer(p->ws).socket().close(ignored);
    done->set_value();
  });
  result.wait_for(std::chrono::seconds(2));
}

std::optional<HttpResult> httpRequest(const std::string& host, uint16_t port, const std::string& target,
                                      const std::string& method, std::chrono::milliseconds timeout) {
  namespace http = beast::http;
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  beast::flat_buffer buffer;
  // Builds an HTTP/1.1 (version 11) request with no body. Connection: close lets the server end
  // the stream after responding.
  http::request<http::empty_body> req{http::string_to_verb(method), target, 11};
  req.set(http::field::host, host);
  req.set(http::field::connection, "close");
  http::response_parser<http::string_body> parser;
  // Accepts bodies of up to 64 << 20 = 67,108,864 bytes.
  parser.body_limit(64 << 20);
  // A HEAD response may announce a length without sending a body, so the parser must not wait for
  // one.
  if (method == "HEAD") parser.skip(true);
  std::optional<HttpResult> out;
  beast::error_code ec;
  tcp::endpoint endpoint(net::ip::make_address(host, ec), port);
  if (ec) return std::nullopt;
  // One deadline covers connect, write and read together.
  stream.expires_after(timeout);
  // A failing step just returns and leaves out empty. The handlers can capture locals by reference
  // because ioc.run() below returns only after the chain has ended.
  stream.async_connect(endpoint, [&](beast::error_code cec) {
    if (cec) return;
    http::async_write(stream, req, [&](beast::error_code wec, size_t) {
      if (wec) return;
      http::async_read(stream, buffer, parser, [&](beast::error_code rec, size_t) {
        if (rec) return;
        auto& res = parser.get();
        out = HttpResult{static_cast<int>(res.result_int()), res.body(), std::string(res[http::field::content_type])};
      });
    });
  });
  ioc.run();
  return out;
}

}  // namespace norvane::testing
