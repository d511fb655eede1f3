/*
 * Builds a shared HttpSession over a plain TCP stream for one accepted socket and starts it;
 * pending handlers keep it alive.
 */
#include "relay/connections.h"
#include "relay/http_session.h"

namespace norvane::relay {

void startPlainConnection(ServerContext& ctx, uint64_t id, std::string remote, boost::asio::ip::tcp::socket socket) {
  std::make_shared<HttpSession<PlainStream>>(ctx, id, std::move(remote), std::move(socket))->start();
}

}  // namespace norvane::relay
