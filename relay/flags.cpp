/*
 * Parses the relay's command line into a FlagOutcome by looking up each flag in one static table.
 * Each table entry pairs a name, an argument label and a help text with a setter that writes into
 * the outcome's config or overrides. parseRelayFlags walks the arguments once, handles help and
 * the refused secret flags before the table lookup, and stops at the first error. relayUsage
 * prints the same table, so the help text lists exactly the flags that are accepted. parseDuration
 * and parseListenAddress are value parsers shared by several setters.
 */
#include "relay/flags.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <functional>

namespace norvane::relay {
namespace {

// One accepted flag. When set returns false, parseRelayFlags reports the value as invalid, even if
// the setter already wrote part of the outcome.
struct FlagDef {
  const char* name;
  const char* arg;  // "" for a flag without a value
  const char* description;
  std::function<bool(FlagOutcome&, const std::string&)> set;
};

// Only text that from_chars consumes entirely is accepted, so "12x", an empty text, a leading '+',
// or "70000" for uint16_t all give nullopt.
template <typename T>
std::optional<T> parseNumber(std::string_view text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Builds a setter for any millisecond field of RelayConfig through a member pointer. The field is
// left untouched when parseDuration fails.
std::function<bool(FlagOutcome&, const std::string&)> duration(std::chrono::milliseconds RelayConfig::*field) {
  return [field](FlagOutcome& o, const std::string& s) {
    auto d = parseDuration(s);
    if (d) o.config.*field = *d;
    return d.has_value();
  };
}

// Built once on first use. It is kept in alphabetical order because relayUsage prints it in that
// order.
const std::vector<FlagDef>& flagTable() {
  static const std::vector<FlagDef> table = {
      {"config", "file", "JSON configuration file (TURN settings and secrets, updates directory)",
       [](FlagOutcome& o, const std::string& s) {
         o.configPath = s;
         return !s.empty();
       }},
      {"idle-timeout", "duration", "close a connection silent for this long (default 60s)",
       duration(&RelayConfig::idleTimeout)},
      {"listen", "host:port", "address to listen on; port 0 picks a free port (default 127.0.0.1:8787)",
       [](FlagOutcome& o, const std::string& s) {
         // parseListenAddress writes host and port only on success, so a bad value leaves the
         // previous address in place.
         return parseListenAddress(s, o.config.listenHost, o.config.listenPort);
       }},
      {"lockout-after", "n", "wrong passwords for one code before joins are refused (default 5)",
       [](FlagOutcome& o, const std::string& s) {
         auto n = parseNumber<int>(s);
         if (n) o.config.limiter.freeFailures = *n;
         return n.has_value();
       }},
      {"lockout-base", "duration", "first refusal period, doubled by each further failure (default 10s)",
       [](FlagOutcome& o, const std::string& s) {
         auto d = parseDuration(s);
         if (d) o.config.limiter.baseLockout = *d;
         return d.has_value();
       }},
      {"max-message", "bytes", "largest message accepted from a client (default 1048576)",
       [](FlagOutcome& o, const std::string& s) {
         auto n = parseNumber<size_t>(s);
         if (n) o.config.maxMessageBytes = *n;
         return n.has_value();
       }},
      {"ping-interval", "duration", "WebSocket ping interval (default 15s)", duration(&RelayConfig::pingInterval)},
      {"send-queue", "n", "messages queued per connection before it is closed as too slow (default 256)",
       [](FlagOutcome& o, const std::string& s) {
         auto n = parseNumber<size_t>(s);
         if (n) o.config.sendQueueMessages = *n;
         return n.has_value();
       }},
      {"tls-cert", "file", "PEM certificate chain; with -tls-key the relay speaks wss:// and https://",
       [](FlagOutcome& o, const std::string& s) {
         o.config.tlsCert = s;
         return !s.empty();
       }},
      {"tls-key", "file", "PEM private key for -tls-cert",
       [](FlagOutcome& o, const std::string& s) {
         o.config.tlsKey = s;
         return !s.empty();
       }},
      {"turn-ttl", "duration", "lifetime of credentials derived from the TURN secret (default 12h)",
       [](FlagOutcome& o, const std::string& s) {
         auto d = parseDuration(s);
         // Durations under one second are refused. A longer one is truncated to whole seconds, so
         // 1500ms becomes a ttl of 1 s.
         if (!d || *d < std::chrono::seconds(1)) return false;
         o.config.turn.ttl = std::chrono::duration_cast<std::chrono::seconds>(*d);
         // Marks the value as set on the command line so that loadConfigFile leaves it alone.
         o.overrides.turnTtl = true;
         return true;
       }},
      {"turn-url", "url", "TURN server URL handed to clients; repeat or separate with commas",
       [](FlagOutcome& o, const std::string& s) {
         // The first -turn-url replaces any URLs already in the config and later ones append, so
         // "-turn-url a,b -turn-url c" gives a, b, c.
         if (!o.overrides.turnUrls) o.config.turn.urls.clear();
         o.overrides.turnUrls = true;
         size_t start = 0;
         // start <= s.size() runs the loop once more after a trailing comma, so "a," yields an
         // empty piece and fails, as do "" and "a,,b". For "a,b": piece "a", start 2; then comma
         // is 3, piece "b", start 4 ends the loop.
         while (start <= s.size()) {
           size_t comma = std::min(s.find(',', start), s.size());
           std::string url = s.substr(start, comma - start);
           if (url.empty()) return false;
           o.config.turn.urls.push_back(url);
           start = comma + 1;
         }
         return true;
       }},
      {"turn-user", "name", "static TURN user (its password from the configuration file or the environment)",
       [](FlagOutcome& o, const std::string& s) {
         o.config.turn.user = s;
         o.overrides.turnUser = true;
         return !s.empty();
       }},
      {"updates-dir", "dir", "directory served under /updates/ (manifest, manifest-beta, downloads)",
       [](FlagOutcome& o, const std::string& s) {
         o.config.updatesDir = s;
         o.overrides.updatesDir = true;
         return !s.empty();
       }},
  };
  return table;
}

}  // namespace

// A lone "0" is the only value accepted without a unit. Otherwise each number must be followed by
// ms, s, m or h, and the pieces are summed: "1m30s" is 60000 + 30000 = 90000 ms.
std::optional<std::chrono::milliseconds> parseDuration(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text == "0") return std::chrono::milliseconds(0);
  std::chrono::milliseconds total{0};
  while (!text.empty()) {
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    // A missing number (as in "s" or "-5s") fails. The nine-digit cap keeps one piece within int64
    // even in hours: 999999999 h is about 3.6e15 ms.
    if (digits == 0 || digits > 9) return std::nullopt;
    auto n = parseNumber<int64_t>(text.substr(0, digits));
    text.remove_prefix(digits);
    size_t unitLen = 0;
    while (unitLen < text.size() && text[unitLen] >= 'a' && text[unitLen] <= 'z') ++unitLen;
    std::string_view unit = text.substr(0, unitLen);
    text.remove_prefix(unitLen);
    // The unit is every lowercase letter after the digits, so "5sec" (unit "sec"), "5S" and "10"
    // (empty unit) all get scale 0 and fail.
    int64_t scale = unit == "ms" ? 1 : unit == "s" ? 1000 : unit == "m" ? 60000 : unit == "h" ? 3600000 : 0;
    if (!n || scale == 0) return std::nullopt;
    total += std::chrono::milliseconds(*n * scale);
  }
  return total;
}

// Splits at the last colon, so the port is always the final part. For example "[::1]:0" gives host
// "::1" and port 0, while "::1:0" and ":8787" are refused. Host and port are written only on
// success.
bool parseListenAddress(std::string_view text, std::string& host, uint16_t& port) {
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view h = text.substr(0, colon);
  if (h.front() == '[') {
    // "[]" is refused because a bracketed host needs at least one character inside.
    if (h.size() < 3 || h.back() != ']') return false;
    h = h.substr(1, h.size() - 2);
  } else if (h.find(':') != std::string_view::npos) {
    return false;  // an IPv6 address needs brackets
  }
  // The port must be a whole uint16_t, so an empty port or "65536" fails.
  auto p = parseNumber<uint16_t>(text.substr(colon + 1));
  if (!p) return false;
  host = std::string(h);
  port = *p;
  return true;
}

FlagOutcome parseRelayFlags(const std::vector<std::string>& args) {
  FlagOutcome out;
  auto fail = [&out](std::string message) {
    out.kind = FlagOutcome::error;
    out.message = std::move(message);
    return out;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Every argument must be a flag: a lone "-" or a plain word ends parsing with an error.
    if (arg.size() < 2 || arg[0] != '-') return fail("unexpected argument: " + arg);
    // Both -name and --name are accepted. "---x" leaves the name "-x", which matches no entry.
    size_t dashes = arg[1] == '-' ? 2 : 1;
    std::string name = arg.substr(dashes);
    std::optional<std::string> value;
    // The value after the first "=" is taken as is, even when empty, so "-listen=" reaches the
    // setter with empty text instead of consuming the next argument.
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    // Help ends parsing at once, whatever follows, but an error in an earlier argument would
    // already have returned.
    if (name == "h" || name == "help") {
      out.kind = FlagOutcome::help;
      return out;
    }
    // Checked before the table lookup so these names get a pointer to where secrets belong rather
    // than the unknown-flag error. An inline value is refused the same way.
    if (name == "turn-secret" || name == "turn-password") {
      return fail(fmt::format("-{}: secrets are not taken from the command line; put it in the -config file or "
                              "set {}",
                              name, name == "turn-secret" ? kEnvTurnSecret : kEnvTurnPassword));
    }
    const auto& table = flagTable();
    auto def = std::find_if(table.begin(), table.end(), [&](const FlagDef& d) { return name == d.name; });
    if (def == table.end()) return fail("flag provided but not defined: -" + name);
    // Without "=", the next argument is the value even if it starts with a dash, so "-config
    // -listen" sets the config path to "-listen".
    if (!value) {
      if (i + 1 >= args.size()) return fail("flag needs an argument: -" + name);
      value = args[++i];
    }
    // A repeated flag overwrites the earlier value, except -turn-url, which appends.
    if (!def->set(out, *value)) return fail(fmt::format("invalid value \"{}\" for flag -{}", *value, name));
  }
  return out;
}

std::string relayUsage(const std::string& program) {
  std::string usage = fmt::format("Usage of {}:\n", program);
  for (const auto& d : flagTable()) {
    // Prints "-name arg" on one line, then the description indented by a tab on the next.
    usage += fmt::format("  -{} {}\n    \t{}\n", d.name, d.arg, d.description);
  }
  usage += fmt::format(
      "Secrets: the TURN shared secret and static password come from the -config file (\"turn_secret\",\n"
      "\"turn_password\") or the environment ({}, {}), never from the command line.\n",
      kEnvTurnSecret, kEnvTurnPassword);
  return usage;
}

}  // namespace norvane::relay
