/*
 * Splits a ws or wss relay URL into host, port, Host header and request target. The checks run in
 * order: forbidden bytes, then scheme, then fragment, then the authority split off at the first
 * '/' or '?', then a bracketed IPv6 or plain host, and last the port digits. The first failing
 * check returns an error quoting the URL.
 */
#include "signal/relay_url.h"

#include "base/text.h"

namespace norvane::signal {
namespace {

base::Error bad(std::string_view url, std::string_view why) {
  return base::errorf("malformed relay URL {}: {}", base::quote(url), why);
}

}  // namespace

base::Result<RelayUrl> ParseRelayUrl(std::string_view url) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return bad(url, "contains spaces or control characters");
  }
  RelayUrl out;
  std::string_view rest;
  if (base::startsWithNoCase(url, "ws://")) {
    rest = url.substr(5);
  } else if (base::startsWithNoCase(url, "wss://")) {
    out.secure = true;
    rest = url.substr(6);
  } else {
    return bad(url, "the scheme must be ws or wss");
  }

  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  size_t authorityEnd = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authorityEnd);
  std::string_view target = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
  if (authority.find('@') != std::string_view::npos) return bad(url, "credentials are not allowed");

  std::string_view hostPart;
  std::string_view portPart;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return bad(url, "unclosed IPv6 address");
    hostPart = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return bad(url, "garbage after IPv6 address");
      portPart = after.substr(1);
      if (portPart.empty()) return bad(url, "empty port");
    }
  } else {
    size_t colon = authority.find(':');
    hostPart = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      portPart = authority.substr(colon + 1);
      if (portPart.empty()) return bad(url, "empty port");
    }
  }
  if (hostPart.empty()) return bad(url, "no host");

  unsigned port = out.secure ? 443 : 80;
  if (!portPart.empty()) {
    // Five digits at most keeps the sum below 100000, so it cannot overflow. "65536" passes this
    // check and fails the range check below.
    if (portPart.size() > 5) return bad(url, "port out of range");
    port = 0;
    for (char c : portPart) {
      if (c < '0' || c > '9') return bad(url, "port is not a number");
      port = port * 10 + static_cast<unsigned>(c - '0');
    }
    if (port == 0 || port > 65535) return bad(url, "port out of range");
  }

  out.host = std::string(hostPart);
  out.port = static_cast<uint16_t>(port);
  // The authority is kept exactly as written, so a URL without a port sends a Host header without
  // one.
  out.hostHeader = std::string(authority);
  // A query with no path gets a leading slash: "?a=1" becomes "/?a=1".
  out.target = target.empty() || target.front() == '?' ? "/" + std::string(target) : std::string(target);
  return out;
}

}  // namespace norvane::signal
