// What a relay address turns into for the dial, and what is refused.
#include "signal/relay_url.h"

#include <gtest/gtest.h>

namespace norvane::signal {
namespace {

// Runs a table of relay URLs through ParseRelayUrl and, for each accepted one, compares every
// field of the result: whether TLS is used, the host to dial, the port, the Host header value and
// the request target. Rows expected to be refused are checked only for the failure.
struct UrlCase {
  const char* url;
  bool ok;
  bool secure;
  const char* host;
  uint16_t port;
  const char* hostHeader;
  const char* target;
};

TEST(RelayUrl, Table) {
  // wss defaults to port 443 and ws to 80, and a default port is left out of the Host header; the
  // scheme matches in any case while the host keeps its own; the fragment is dropped, a query with
  // no path gets the target "/?x=1", and an IPv6 host keeps its brackets only in the header.
  const UrlCase cases[] = {
      {"ws://127.0.0.1:8787/ws", true, false, "127.0.0.1", 8787, "127.0.0.1:8787", "/ws"},
      {"wss://relay.example.org/ws", true, true, "relay.example.org", 443, "relay.example.org", "/ws"},
      {"ws://relay.example.org", true, false, "relay.example.org", 80, "relay.example.org", "/"},
      {"WSS://Relay.Example.org:9443/a/b?x=1#frag", true, true, "Relay.Example.org", 9443, "Relay.Example.org:9443",
       "/a/b?x=1"},
      {"ws://host?x=1", true, false, "host", 80, "host", "/?x=1"},
      {"ws://[::1]:8787/ws", true, false, "::1", 8787, "[::1]:8787", "/ws"},
      {"ws://[::1]/ws", true, false, "::1", 80, "[::1]", "/ws"},
      {"ws://h:65535/", true, false, "h", 65535, "h:65535", "/"},
      // Refused.
      {"http://127.0.0.1:8787/ws", false, false, "", 0, "", ""},
      {"127.0.0.1:8787/ws", false, false, "", 0, "", ""},
      {"", false, false, "", 0, "", ""},
      {"ws://", false, false, "", 0, "", ""},
      {"ws:///ws", false, false, "", 0, "", ""},
      {"ws://:8787/ws", false, false, "", 0, "", ""},
      {"ws://h:/ws", false, false, "", 0, "", ""},
      {"ws://h:0/ws", false, false, "", 0, "", ""},
      {"ws://h:65536/ws", false, false, "", 0, "", ""},
      {"ws://h:123456/ws", false, false, "", 0, "", ""},
      {"ws://h:8a/ws", false, false, "", 0, "", ""},
      {"ws://user:pw@h/ws", false, false, "", 0, "", ""},
      {"ws://[::1/ws", false, false, "", 0, "", ""},
      {"ws://[::1]x/ws", false, false, "", 0, "", ""},
      {"ws://h/ws path", false, false, "", 0, "", ""},
      {"ws://h/ws\r\nX-Evil: 1", false, false, "", 0, "", ""},
  };
  // Refused rows cover other schemes, a missing scheme or host, an empty, zero, non-numeric or
  // over-65535 port, user info, an unclosed bracket, text after the bracket, a space and a CR LF
  // in the target.
  for (const auto& c : cases) {
    auto got = ParseRelayUrl(c.url);
    // The table stops at the first row whose outcome differs, printing the parser's error for a
    // refusal.
    ASSERT_EQ(got.ok(), c.ok) << c.url << (got.ok() ? "" : ": " + got.error());
    // Fields of a refused row are never compared.
    if (!c.ok) continue;
    EXPECT_EQ(got->secure, c.secure) << c.url;
    EXPECT_EQ(got->host, c.host) << c.url;
    EXPECT_EQ(got->port, c.port) << c.url;
    EXPECT_EQ(got->hostHeader, c.hostHeader) << c.url;
    EXPECT_EQ(got->target, c.target) << c.url;
  }
}

}  // namespace
}  // namespace norvane::signal
