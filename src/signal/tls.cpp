/*
 * Builds the client TLS context for relay connections and sets the per-connection name checks.
 * makeClientTlsContext returns the first failing setup step as an error. requirePeerName must run
 * on a connection before its handshake, and verifyFailure reads the verification result afterwards
 * to explain a failed handshake.
 */
#include "signal/tls.h"

#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address.hpp>

namespace norvane::signal::detail {

namespace ssl = boost::asio::ssl;

base::Result<std::unique_ptr<ssl::context>> makeClientTlsContext(const std::string& extraTrustAnchorPem) {
  std::unique_ptr<ssl::context> ctx;
  // The context constructor reports failure by throwing, unlike the later steps, which fill ec.
  try {
    ctx = std::make_unique<ssl::context>(ssl::context::tls_client);
  } catch (const std::exception& e) {
    return base::errorf("tls context: {}", e.what());
  }
  boost::system::error_code ec;
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                       ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1,
                   ec);
  if (ec) return base::errorf("tls options: {}", ec.message());
  ctx->set_default_verify_paths(ec);
  if (ec) return base::errorf("tls trust store: {}", ec.message());
  if (!extraTrustAnchorPem.empty()) {
    ctx->add_certificate_authority(boost::asio::buffer(extraTrustAnchorPem), ec);
    if (ec) return base::errorf("tls extra trust anchor: {}", ec.message());
  }
  ctx->set_verify_mode(ssl::verify_peer, ec);
  if (ec) return base::errorf("tls verify mode: {}", ec.message());
  return ctx;
}

base::Result<void> requirePeerName(SSL* ssl, const std::string& host) {
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  boost::system::error_code ec;
  // A host that parses as an IPv4 or IPv6 address takes the IP path; anything else is checked as a
  // DNS name.
  boost::asio::ip::make_address(host, ec);
  if (!ec) {
    // Addresses are matched against the certificate's IP entries; SNI
    // carries names only.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
      return base::errorf("tls: cannot check address {}", host);
    }
    return {};
  }
  // A wildcard must cover a whole label, so a certificate for "w*.example.com" matches no host.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (SSL_set1_host(ssl, host.c_str()) != 1) return base::errorf("tls: cannot check host name {}", host);
  if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) return base::errorf("tls: cannot send host name {}", host);
  return {};
}

std::string verifyFailure(SSL* ssl) {
  long result = SSL_get_verify_result(ssl);
  if (result == X509_V_OK) return {};
  return X509_verify_cert_error_string(result);
}

}  // namespace norvane::signal::detail
