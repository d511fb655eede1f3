// The relay server: one listening socket for WebSocket (/ws) and HTTP
// (/updates/...), plain or TLS, and the threads that serve it.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "relay/config.h"
#include "relay/context.h"
#include "relay/router.h"

namespace norvane::relay {

class Server {
 public:
  explicit Server(RelayConfig config);

  // Loads the TLS certificate (when configured) and binds the listener.
  base::Result<void> open();
  // The address actually bound (the chosen port when 0 was asked for).
  boost::asio::ip::tcp::endpoint localEndpoint() const;
  // Serves on `threads` threads until stop(); returns when they have ended.
  void run(int threads);
  // Safe from any thread and from signal handlers run by the io_context.
  void stop();

 private:
  void doAccept();
  void onAccept(boost::system::error_code ec, boost::asio::ip::tcp::socket socket);
  void scheduleExpiry();

  RelayConfig config_;
  Router router_;
  boost::asio::io_context ioc_;
  std::optional<boost::asio::ssl::context> tls_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer expiryTimer_;
  boost::asio::steady_timer acceptRetry_;
  ServerContext ctx_;
};

}  // namespace norvane::relay
