/*
 * Carries the signal client's WebSocket over plain TCP or TLS, chosen once from the URL's scheme
 * by makeWsTransport. asyncOpen chains name lookup, TCP connect, TLS handshake (wss only) and the
 * WebSocket upgrade. Each completion starts the next step, and the first failure ends the chain
 * through the caller's callback with a stage name. Every handler captures this, so the transport
 * must outlive its pending operations.
 */
#include "signal/ws_transport.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <string>
#include <type_traits>

#include "signal/tls.h"

namespace norvane::signal::detail {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

using PlainStream = tcp::socket;
using TlsStream = ssl::stream<tcp::socket>;

// Next is either the plain socket or the TLS stream; kTls picks the constructor and the handshake
// step at compile time.
template <class Next>
class Transport final : public WsTransport {
  static constexpr bool kTls = std::is_same_v<Next, TlsStream>;

 public:
  Transport(net::io_context& ioc, size_t maxMessageBytes)
    requires(!kTls)
      : ws_(ioc), resolver_(ioc), maxMessageBytes_(maxMessageBytes) {}
  Transport(net::io_context& ioc, ssl::context& tls, size_t maxMessageBytes)
    requires kTls
      : ws_(ioc, tls), resolver_(ioc), maxMessageBytes_(maxMessageBytes) {}

  // The URL is copied because the later stages (name check, Host header, target) run after this
  // call has returned.
  void asyncOpen(const RelayUrl& url, OpenDone done) override {
    url_ = url;
    resolver_.async_resolve(
        url_.host, std::to_string(url_.port),
        [this, done = std::move(done)](ErrorCode ec, tcp::resolver::results_type endpoints) mutable {
          if (ec) return done(ec, "resolve", "");
          net::async_connect(beast::get_lowest_layer(ws_), endpoints,
                             [this, done = std::move(done)](ErrorCode ec2, const tcp::endpoint&) mutable {
                               if (ec2) return done(ec2, "connect", "");
                               ErrorCode ignored;
                               // Small signalling frames go out without Nagle delay; a failure to
                               // set this is ignored and the dial goes on.
                               beast::get_lowest_layer(ws_).set_option(tcp::no_delay(true), ignored);
                               startTls(std::move(done));
                             });
        });
  }

  void asyncRead(ReadDone done) override {
    ws_.async_read(buffer_, [this, done = std::move(done)](ErrorCode ec, size_t) {
      if (ec) return done(ec, std::string());
      std::string message = beast::buffers_to_string(buffer_.data());
      buffer_.consume(buffer_.size());
      done(ErrorCode(), std::move(message));
    });
  }

  // The buffer refers to text without copying it, so the caller must keep the string alive until
  // done runs.
  void asyncWriteText(const std::string& text, WriteDone done) override {
    ws_.text(true);
    ws_.async_write(net::buffer(text), [done = std::move(done)](ErrorCode ec, size_t) { done(ec); });
  }

  void asyncPing(WriteDone done) override {
    ws_.async_ping(websocket::ping_data(), [done = std::move(done)](ErrorCode ec) { done(ec); });
  }

  void setPingObserver(std::function<void()> observer) override { onPing_ = std::move(observer); }

  // Cancels a pending lookup, then shuts down and closes the socket so pending operations on it
  // finish with errors. Errors are ignored, so repeated calls do no harm.
  void closeSocket() override {
    ErrorCode ignored;
    resolver_.cancel();
    auto& socket = beast::get_lowest_layer(ws_);
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

 private:
  void startTls(OpenDone done) {
    if constexpr (kTls) {
      // The name check must be in place before the handshake so that verification uses url_.host.
      // A failure to set it ends the dial at stage "tls" with invalid_argument and the reason as
      // detail.
      auto named = requirePeerName(ws_.next_layer().native_handle(), url_.host);
      if (!named) return done(make_error_code(net::error::invalid_argument), "tls", named.error());
      ws_.next_layer().async_handshake(ssl::stream_base::client,
                                       [this, done = std::move(done)](ErrorCode ec) mutable {
                                         // A failed handshake carries the certificate verification
                                         // reason as detail, or an empty string when verification
                                         // itself passed.
                                         if (ec) return done(ec, "tls", verifyFailure(ws_.next_layer().native_handle()));
                                         startWebSocket(std::move(done));
                                       });
    } else {
      startWebSocket(std::move(done));
    }
  }

  void startWebSocket(OpenDone done) {
    // Liveness is the client's business (its own read deadline and pings),
    // so Beast's idle time-outs and automatic pings stay off.
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = websocket::stream_base::none();
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    // A message larger than this fails the read, which the client treats as the end of the
    // connection.
    ws_.read_message_max(maxMessageBytes_);
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::ping && onPing_) onPing_();
    });
    ws_.async_handshake(url_.hostHeader, url_.target,
                        [done = std::move(done)](ErrorCode ec) { done(ec, "websocket handshake", ""); });
  }

  websocket::stream<Next> ws_;
  tcp::resolver resolver_;
  beast::flat_buffer buffer_;
  std::function<void()> onPing_;
  RelayUrl url_;
  size_t maxMessageBytes_;
};

}  // namespace

std::unique_ptr<WsTransport> makeWsTransport(net::io_context& ioc, const RelayUrl& url, ssl::context* tls,
                                             size_t maxMessageBytes) {
  // tls must point to a context for a wss URL; Connect builds it before calling this.
  if (url.secure) return std::make_unique<Transport<TlsStream>>(ioc, *tls, maxMessageBytes);
  return std::make_unique<Transport<PlainStream>>(ioc, maxMessageBytes);
}

}  // namespace norvane::signal::detail
