/*
 * Reads the relay's JSON configuration file into a RelayConfig, lets the environment replace the
 * TURN secret and password, and checks the finished configuration. loadConfigFile writes a field
 * only when the file gives a non-empty value and, for fields that have a command-line flag, only
 * when FlagOverrides says that flag was not given, so a given flag keeps its value over the file.
 * applyEnvironment overwrites the secret and password with any non-empty variable. validateConfig
 * inspects only the resulting combination, whatever the source of each value.
 */
#include "relay/config.h"

#include <sys/stat.h>

#include "base/files.h"
#include "base/json.h"
#include "base/log.h"

namespace norvane::relay {
namespace {

// A missing or null key gives an empty text, which callers treat as not set; any other non-text is
// an error.
base::Result<std::string> textMember(const base::Json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return std::string();
  if (!it->is_string()) return base::errorf("\"{}\" must be a text", key);
  return it->get<std::string>();
}

}  // namespace

base::Result<void> loadConfigFile(const std::string& path, const FlagOverrides& overrides, RelayConfig& config) {
  auto text = base::readFile(path);
  if (!text.ok()) return base::wrapError("read configuration " + path, text.error());
  auto doc = base::parseJson(*text);
  if (!doc.ok() || !doc->is_object()) return base::errorf("configuration {}: not a JSON object", path);

  auto urlsIt = doc->find("turn_urls");
  // With the flag given, the file's list is neither read nor checked.
  if (urlsIt != doc->end() && !overrides.turnUrls) {
    if (!urlsIt->is_array()) return base::errorf("configuration {}: \"turn_urls\" must be a list of texts", path);
    // The file's list replaces any earlier URLs rather than adding to them.
    config.turn.urls.clear();
    for (const auto& u : *urlsIt) {
      if (!u.is_string() || u.get<std::string>().empty()) {
        return base::errorf("configuration {}: \"turn_urls\" must be a list of texts", path);
      }
      config.turn.urls.push_back(u.get<std::string>());
    }
  }
  struct Field {
    const char* key;
    std::string* into;
    bool keep;
  };
  // keep is true where the command line already set the value; the password and secret have no
  // flag, so the file always applies.
  for (const Field& f : {Field{"turn_user", &config.turn.user, overrides.turnUser},
                         Field{"turn_password", &config.turn.password, false},
                         Field{"turn_secret", &config.turn.secret, false},
                         Field{"updates_dir", &config.updatesDir, overrides.updatesDir}}) {
    auto value = textMember(*doc, f.key);
    if (!value.ok()) return base::wrapError("configuration " + path, value.error());
    // An empty text in the file leaves an earlier value in place.
    if (!value->empty() && !f.keep) *f.into = *value;
  }
  if (auto ttl = doc->find("turn_ttl"); ttl != doc->end() && !overrides.turnTtl) {
    // The range is 1 to 365 * 86400 = 31536000 seconds; fractions pass and are converted by
    // clampToInt.
    if (!ttl->is_number() || ttl->get<double>() < 1 || ttl->get<double>() > 365.0 * 86400) {
      return base::errorf("configuration {}: \"turn_ttl\" must be seconds between 1 and 31536000", path);
    }
    config.turn.ttl = std::chrono::seconds(base::clampToInt<int64_t>(ttl->get<double>()));
  }

  struct stat st {};
  // This looks at the merged values, so a password set before this call also counts.
  bool hasSecret = !config.turn.password.empty() || !config.turn.secret.empty();
  // Any group or other permission bit warns; a failing stat skips the warning silently.
  if (hasSecret && ::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    base::logf("[RELAY] warning: configuration {} holds a TURN secret and is readable by other users (chmod 600 it)",
               path);
  }
  return {};
}

void applyEnvironment(const EnvLookup& env, RelayConfig& config) {
  // An empty variable leaves the configured value.
  if (auto secret = env(kEnvTurnSecret); !secret.empty()) config.turn.secret = secret;
  if (auto password = env(kEnvTurnPassword); !password.empty()) config.turn.password = password;
}

base::Result<void> validateConfig(const RelayConfig& c) {
  if (c.tlsCert.empty() != c.tlsKey.empty()) return base::makeError("-tls-cert and -tls-key must be given together");
  const TurnConfig& t = c.turn;
  // A shared secret rules out both the static user and the password.
  if (!t.secret.empty() && (!t.password.empty() || !t.user.empty())) {
    return base::makeError("TURN: give either a shared secret or a static user and password, not both");
  }
  // Without a secret, user and password must both be set or both be empty.
  if (t.secret.empty() && t.user.empty() != t.password.empty()) {
    return base::makeError(fmt::format("TURN: a static user needs its password and a password its user "
                                       "(the password comes from the configuration file or {})",
                                       kEnvTurnPassword));
  }
  if (t.urls.empty() && (!t.secret.empty() || !t.user.empty())) {
    return base::makeError("TURN credentials are set but no -turn-url is given");
  }
  if (c.pingInterval.count() <= 0 || c.idleTimeout.count() <= 0) {
    return base::makeError("-ping-interval and -idle-timeout must be positive");
  }
  if (c.limiter.freeFailures < 1) return base::makeError("-lockout-after must be at least 1");
  if (c.limiter.baseLockout.count() <= 0) return base::makeError("-lockout-base must be positive");
  // Between 1024 and 64 << 20 = 67108864 bytes.
  if (c.maxMessageBytes < 1024 || c.maxMessageBytes > (64u << 20)) {
    return base::makeError("-max-message must be between 1024 and 67108864 bytes");
  }
  if (c.sendQueueMessages < 1 || c.sendQueueMessages > 100000) {
    return base::makeError("-send-queue must be between 1 and 100000");
  }
  return {};
}

}  // namespace norvane::relay
