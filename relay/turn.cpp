/*
 * Builds the TURN server details handed to hosts and viewers. With no URLs configured, every
 * member stays empty. With a shared secret it makes time-limited credentials; otherwise it hands
 * out the configured fixed user and password.
 */
#include "relay/turn.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "base/base64.h"

namespace norvane::relay {

std::string restPassword(const std::string& secret, const std::string& user) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // HMAC-SHA1 of the username keyed by the secret, as Base64; the 20-byte MAC gives 28 characters.
  HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(user.data()), user.size(), mac, &len);
  return base::base64Encode(std::string_view(reinterpret_cast<const char*>(mac), len));
}

TurnSettings turnSettingsFor(const TurnConfig& config, const std::string& code, int64_t unixNow) {
  TurnSettings out;
  if (config.urls.empty()) return out;
  out.urls = config.urls;
  if (!config.secret.empty()) {
    // The username is the expiry time and the code joined by a colon: unixNow 1000 with a ttl
    // count of 600 gives "1600:<code>".
    out.username = fmt::format("{}:{}", unixNow + config.ttl.count(), code);
    out.password = restPassword(config.secret, out.username);
  } else {
    out.username = config.user;
    out.password = config.password;
  }
  return out;
}

}  // namespace norvane::relay
