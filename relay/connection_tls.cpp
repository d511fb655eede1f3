/*
 * Builds a shared HttpSession over a TLS stream from the accepted socket and the server's TLS
 * context, then starts it with the handshake.
 */
#include "relay/connections.h"
#include "relay/http_session.h"

namespace norvane::relay {

void startTlsConnection(ServerContext& ctx, uint64_t id, std::string remote, boost::asio::ip::tcp::socket socket,
                        boost::asio::ssl::context& tls) {
  std::make_shared<HttpSession<TlsStream>>(ctx, id, std::move(remote), std::move(socket), tls)->start();
}

}  // namespace norvane::relay
