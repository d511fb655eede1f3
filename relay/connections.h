// Starting the handling of one accepted connection. The plain and the TLS
// variants live in files of their own: each instantiates the whole
// HTTP/WebSocket stack for its stream type, which is slow to compile.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <cstdint>
#include <string>

#include "relay/context.h"

namespace norvane::relay {

void startPlainConnection(ServerContext& ctx, uint64_t id, std::string remote, boost::asio::ip::tcp::socket socket);
void startTlsConnection(ServerContext& ctx, uint64_t id, std::string remote, boost::asio::ip::tcp::socket socket,
                        boost::asio::ssl::context& tls);

}  // namespace norvane::relay
