// Self-signed certificates made on the fly for TLS tests, so that no key
// material is ever checked in.
#pragma once

#include <string>

namespace norvane::testing {

struct TestCertificate {
  std::string certPem;
  std::string keyPem;
};

// A P-256 certificate, valid from a minute ago for an hour, with the given
// subject alternative names (OpenSSL notation, "DNS:a,IP:1.2.3.4").
TestCertificate makeSelfSignedCertificate(const std::string& subjectAltNames = "DNS:localhost,IP:127.0.0.1");

}  // namespace norvane::testing
