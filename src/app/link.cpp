#include "app/link.h"

#include <map>
#include <optional>
#include <vector>

#include "base/text.h"

namespace norvane::app {
namespace {

constexpr std::string_view kScheme = "norvane://";

// Letters are allowed anywhere; digits, '+', '-' and '.' only after the first character.
bool isSchemeChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  if (first) return false;
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

struct parsedURL {
  std::string host;
  std::string path;
  std::string rawQuery;
};

// Parses the parts of a URL that links use: scheme, authority, path, query.
std::optional<parsedURL> parseURL(std::string rest) {
  parsedURL u;
  // The fragment is dropped first, so no '?' or ':' after '#' is ever seen.
  if (size_t hash = rest.find('#'); hash != std::string::npos) rest.resize(hash);
  std::string scheme;
  // A scheme is taken only when ':' follows a run of scheme characters; any other character ends
  // the scan with no scheme. For example, "connect?code=1" has no scheme because '?' stops the
  // scan.
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == ':') {
      if (i == 0) return std::nullopt;  // missing scheme
      scheme = base::toLower(rest.substr(0, i));
      rest = rest.substr(i + 1);
      break;
    }
    if (!isSchemeChar(c, i == 0)) break;
  }
  if (size_t q = rest.find('?'); q != std::string::npos) {
    u.rawQuery = rest.substr(q + 1);
    rest.resize(q);
  }
  // Without a leading '/', text with a scheme is opaque. Text without a scheme is rejected when a
  // ':' comes before the first '/', as in "1a:b", whose leading digit prevented a scheme.
  if (!base::startsWith(rest, "/")) {
    if (!scheme.empty()) return u;  // opaque: no host, no path
    size_t slash = rest.find('/');
    if (rest.substr(0, slash).find(':') != std::string::npos) return std::nullopt;
  }
  // Exactly two slashes introduce an authority that runs to the next '/'. Anything up to the last
  // '@' is dropped, and the rest, %-decoded, becomes host. "///x" has no authority and stays in
  // the path.
  if (base::startsWith(rest, "//") && !base::startsWith(rest, "///")) {
    size_t end = rest.find('/', 2);
    std::string authority = rest.substr(2, end == std::string::npos ? std::string::npos : end - 2);
    rest = end == std::string::npos ? std::string() : rest.substr(end);
    if (size_t at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
    if (!base::percentDecode(authority, u.host)) return std::nullopt;
  }
  std::string path;
  // Paths keep '+' as it is; only %-escapes are decoded.
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%') {
      std::string one;
      // A '%' needs two characters after it, so a trailing "%2" makes the whole parse fail.
      if (!base::percentDecode(rest.substr(i, 3), one) || i + 2 >= rest.size()) return std::nullopt;
      path += one;
      i += 2;
    } else {
      path += rest[i];
    }
  }
  u.path = path;
  return u;
}

// The first value of each key; pairs that do not decode are skipped.
std::map<std::string, std::string> firstQueryValues(const std::string& rawQuery) {
  std::map<std::string, std::string> values;
  size_t start = 0;
  // Using <= lets an empty query or a trailing '&' yield one last empty pair, which is skipped.
  // Setting start to size()+1 ends the loop.
  while (start <= rawQuery.size()) {
    size_t amp = rawQuery.find('&', start);
    std::string pair = rawQuery.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    start = amp == std::string::npos ? rawQuery.size() + 1 : amp + 1;
    // A pair containing ';' is skipped whole. A key without '=' gets an empty value, and emplace
    // keeps the first value for a repeated key.
    if (pair.empty() || pair.find(';') != std::string::npos) continue;
    size_t eq = pair.find('=');
    std::string key, value;
    if (!base::percentDecode(pair.substr(0, eq), key)) continue;
    if (eq != std::string::npos && !base::percentDecode(pair.substr(eq + 1), value)) continue;
    values.emplace(key, value);
  }
  return values;
}

}  // namespace

bool isNorvaneLink(const std::string& arg) { return base::startsWithNoCase(arg, kScheme); }

linkTarget parseNorvaneLink(const std::string& link) {
  std::string rest = base::startsWith(link, kScheme) ? link.substr(kScheme.size()) : link;
  auto u = parseURL(rest);
  if (!u) return {};
  bool connect = u->host == "connect" || u->path == "connect" || u->path == "connect/" ||
                 base::startsWith(u->path, "/connect");
  if (!connect) return {};
  auto q = firstQueryValues(u->rawQuery);
  linkTarget t;
  if (auto it = q.find("code"); it != q.end()) t.code = it->second;
  std::string decoded;
  // pass_hex wins only when it is present, non-empty and valid hex. Otherwise pass is used, so a
  // bad pass_hex falls back to pass.
  if (auto it = q.find("pass_hex"); it != q.end() && !it->second.empty() && base::hexDecode(it->second, decoded)) {
    t.pass = decoded;
  } else if (auto p = q.find("pass"); p != q.end()) {
    t.pass = p->second;
  }
  return t;
}

std::string maskLinkSecrets(const std::string& arg) {
  if (!isNorvaneLink(arg)) return arg;
  size_t q = arg.find('?');
  if (q == std::string::npos) return arg;
  std::string out = arg.substr(0, q + 1);
  size_t start = q + 1;
  // Pairs end at '&' or '#'. A pair whose decoded key is pass or pass_hex becomes key=***, and a
  // key that fails to decode is compared as the raw pair. From the first '#', the rest is copied
  // as is, so "...?code=1&pass=x#f" becomes "...?code=1&pass=***#f".
  while (start <= arg.size()) {
    size_t end = arg.find_first_of("&#", start);
    std::string pair = arg.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string key;
    if (!base::percentDecode(pair.substr(0, pair.find('=')), key)) key = pair;
    out += (key == "pass" || key == "pass_hex") ? key + "=***" : pair;
    if (end == std::string::npos) break;
    if (arg[end] == '#') {
      out += arg.substr(end);
      break;
    }
    out += '&';
    start = end + 1;
  }
  return out;
}

}  // namespace norvane::app
