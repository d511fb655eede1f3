/*
 * Generates a P-256 key and a self-signed X.509 v3 CA certificate with caller-chosen subject
 * alternative names, and returns both as PEM text. OpenSSL objects are held in unique_ptrs that
 * call their matching free functions. Every OpenSSL call goes through check, which throws
 * runtime_error naming the step that failed.
 */
#include "support/test_certificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <memory>
#include <stdexcept>

namespace norvane::testing {
namespace {

// Adapts an OpenSSL free function to a unique_ptr deleter, so each object is freed on every exit
// path, including throws.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

std::string bioText(BIO* bio) {
  char* data = nullptr;
  // Sets data to point into the BIO's own memory, so the string must copy it before the BIO is
  // freed.
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

void addExtension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is both issuer and subject because it signs itself; no configuration database
  // is used.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  check(ext != nullptr, "extension");
  check(X509_add_ext(cert, ext.get(), -1) == 1, "add extension");
}

}  // namespace

TestCertificate makeSelfSignedCertificate(const std::string& subjectAltNames) {
  // Shared across calls, so each certificate made in a process gets a distinct serial, starting at
  // 1.
  static std::atomic<long> serial{1};
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key");
  CertPtr cert(X509_new());
  check(cert != nullptr, "certificate");
  // Version 2 is the zero-based encoding of X.509 v3, which the extensions added below require.
  check(X509_set_version(cert.get(), 2) == 1, "version");
  check(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++) == 1, "serial");
  // Valid from 60 seconds ago to 3600 seconds ahead, which leaves room for small clock
  // differences.
  check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60) != nullptr, "not before");
  check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600) != nullptr, "not after");
  check(X509_set_pubkey(cert.get(), key.get()) == 1, "public key");
  X509_NAME* name = X509_get_subject_name(cert.get());
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("Norvane test relay"), -1, -1, 0) == 1,
        "subject");
  // The issuer is set to the subject name, which makes the certificate self-signed.
  check(X509_set_issuer_name(cert.get(), name) == 1, "issuer");
  addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(cert.get(), NID_subject_alt_name, subjectAltNames);
  check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "sign");

  BioPtr certBio(BIO_new(BIO_s_mem()));
  BioPtr keyBio(BIO_new(BIO_s_mem()));
  check(certBio && keyBio, "memory");
  check(PEM_write_bio_X509(certBio.get(), cert.get()) == 1, "write certificate");
  check(PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1, "write key");
  return TestCertificate{bioText(certBio.get()), bioText(keyBio.get())};
}

}  // namespace norvane::testing
