// TLS settings of relay connections: the peer's certificate must chain to
// the system trust store (or to an extra anchor given for tests) and name
// the host that was dialled.
#pragma once

#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <string>

#include "base/result.h"

namespace norvane::signal::detail {

// A client context: TLS 1.2 or newer, peer verification on, the system's
// certificate authorities loaded, plus `extraTrustAnchorPem` when not empty.
base::Result<std::unique_ptr<boost::asio::ssl::context>> makeClientTlsContext(
    const std::string& extraTrustAnchorPem);

// Sends the host name as SNI (names only) and makes verification check the
// certificate against the name or IP address that was dialled.
base::Result<void> requirePeerName(SSL* ssl, const std::string& host);

// Why certificate verification failed, or "" when it did not.
std::string verifyFailure(SSL* ssl);

}  // namespace norvane::signal::detail
