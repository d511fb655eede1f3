/*
 * Runs the relay's accept loop and housekeeping on one io_context. open builds the optional TLS
 * context and binds the acceptor. run starts accepting, arms a 250 ms timer that expires router
 * state, and serves the context on several threads until stop. Each accepted socket gets its own
 * strand, TCP_NODELAY and a connection id, then goes to the plain or TLS starter depending on
 * whether a TLS context was built. config_ and router_ are members, so ctx_ can refer to both for
 * the server's lifetime.
 */
#include "relay/listener.h"

#include <boost/asio/strand.hpp>

#include <thread>
#include <vector>

#include "base/log.h"
#include "base/task.h"
#include "relay/connections.h"

namespace norvane::relay {
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

RouterSettings routerSettings(const RelayConfig& config) {
  RouterSettings s;
  s.limiter = config.limiter;
  s.turn = config.turn;
  return s;
}

base::Result<tcp::endpoint> resolveListen(net::io_context& ioc, const std::string& host, uint16_t port) {
  boost::system::error_code ec;
  auto address = net::ip::make_address(host, ec);
  // A literal address is used directly. Otherwise the name is resolved and the first result is
  // taken.
  if (!ec) return tcp::endpoint(address, port);
  tcp::resolver resolver(ioc);
  auto results = resolver.resolve(host, std::to_string(port), ec);
  if (ec || results.empty()) return base::errorf("cannot resolve listen host {}: {}", host, ec.message());
  return results.begin()->endpoint();
}

}  // namespace

// Members are initialized in declaration order, so router_ reads config_ after it has been moved
// in, and ctx_, declared last, refers to both only after they exist.
Server::Server(RelayConfig config)
    : config_(std::move(config)),
      router_(routerSettings(config_)),
      acceptor_(ioc_),
      expiryTimer_(ioc_),
      acceptRetry_(ioc_),
      ctx_{config_, router_} {}

base::Result<void> Server::open() {
  // tlsCert alone decides whether TLS is used. The options leave TLS 1.2 and newer.
  if (!config_.tlsCert.empty()) {
    tls_.emplace(net::ssl::context::tls_server);
    tls_->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                      net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 | net::ssl::context::no_tlsv1_1);
    boost::system::error_code ec;
    tls_->use_certificate_chain_file(config_.tlsCert, ec);
    if (ec) return base::errorf("TLS certificate {}: {}", config_.tlsCert, ec.message());
    tls_->use_private_key_file(config_.tlsKey, net::ssl::context::pem, ec);
    if (ec) return base::errorf("TLS key {}: {}", config_.tlsKey, ec.message());
  }
  auto endpoint = resolveListen(ioc_, config_.listenHost, config_.listenPort);
  if (!endpoint.ok()) return base::makeError(endpoint.error());
  boost::system::error_code ec;
  acceptor_.open(endpoint->protocol(), ec);
  // Each step runs only if every earlier one succeeded, so the first failing error code is the one
  // reported.
  if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(*endpoint, ec);
  if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    return base::errorf("listen on {}:{}: {}", config_.listenHost, config_.listenPort, ec.message());
  }
  return {};
}

tcp::endpoint Server::localEndpoint() const {
  boost::system::error_code ec;
  // The error is ignored, so a default endpoint comes back when the acceptor has no local address.
  return acceptor_.local_endpoint(ec);
}

void Server::run(int threads) {
  doAccept();
  scheduleExpiry();
  std::vector<std::thread> pool;
  // Starts threads - 1 helper threads, and the calling thread makes the last one. With threads
  // below 2, only the calling thread serves.
  for (int i = 1; i < threads; ++i) {
    pool.emplace_back([this] { base::runGuarded("relay io thread", [this] { ioc_.run(); }); });
  }
  // An exception escaping a handler is logged and the thread goes back to
  // serving: one bad connection must not take the relay down.
  while (!ioc_.stopped()) base::runGuarded("relay io thread", [this] { ioc_.run(); });
  for (auto& t : pool) t.join();
}

void Server::stop() { ioc_.stop(); }

void Server::doAccept() {
  // Each accepted socket is bound to a new strand, created for this accept.
  acceptor_.async_accept(net::make_strand(ioc_), [this](boost::system::error_code ec, tcp::socket socket) {
    onAccept(ec, std::move(socket));
  });
}

void Server::onAccept(boost::system::error_code ec, tcp::socket socket) {
  if (ec) {
    // Out of descriptors or similar: pause briefly instead of spinning.
    base::logf("[RELAY] accept failed: {}", ec.message());
    // No accept is pending during the 100 ms pause, and only doAccept is rescheduled.
    acceptRetry_.expires_after(std::chrono::milliseconds(100));
    acceptRetry_.async_wait([this](boost::system::error_code) { doAccept(); });
    return;
  }
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  auto remoteEndpoint = socket.remote_endpoint(ignored);
  std::string remote = fmt::format("{}:{}", remoteEndpoint.address().to_string(), remoteEndpoint.port());
  // fetch_add returns the previous value, so ids start at 1 and grow by one per accepted
  // connection.
  uint64_t id = ctx_.nextConnectionId.fetch_add(1);
  if (tls_) {
    startTlsConnection(ctx_, id, std::move(remote), std::move(socket), *tls_);
  } else {
    startPlainConnection(ctx_, id, std::move(remote), std::move(socket));
  }
  // The next accept is posted only after this socket is handed off, so at most one accept is
  // pending at a time.
  doAccept();
}

void Server::scheduleExpiry() {
  expiryTimer_.expires_after(std::chrono::milliseconds(250));
  expiryTimer_.async_wait([this](boost::system::error_code ec) {
    // Only a cancelled or failed wait ends the cycle. An exception from expire is logged and the
    // timer is still rearmed.
    if (ec) return;
    base::runGuarded("relay expiry", [this] { router_.expire(Router::Clock::now()); });
    scheduleExpiry();
  });
}

}  // namespace norvane::relay
