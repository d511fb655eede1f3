// The relay record's wire rules: key order, omission of empty members, typed
// decoding that drops whole messages, and encoding that never throws.
#include "protocol/signal_message.h"

#include <gtest/gtest.h>

#include <optional>

#include "base/json.h"

namespace norvane::protocol {
namespace {

// Every member gets a non-empty, non-default value, so the encoder writes every key. The timeout
// is non-zero and elevated is true because the encode cases show both are left out at zero and
// false, and the round trip must compare every field.
SignalMessage fullMessage() {
  SignalMessage m;
  m.type = "joined";
  m.session = "123-456-789-012-345";
  m.password = "pw";
  m.agentId = "a1";
  m.sdp = "v=0\r\n";
  m.candidate = R"({"candidate":"c","sdpMid":"0"})";
  m.target = "t1";
  m.error = "err";
  m.requestId = "r1";
  m.version = "2026.08.28-17.51";
  m.hostName = "box";
  m.agentName = "viewer";
  m.agentSession = "111-222-333-444-555";
  m.turnUrls = {"turn:a:3478", "turns:b:5349"};
  m.turnUsername = "u";
  m.turnPassword = "p";
  m.resumeToken = "tok";
  m.timeout = 30;
  m.elevated = true;
  m.hostOs = "linux";
  return m;
}

// The expected JSON is compared byte for byte, so key order, spacing and escaping all count, not
// just the decoded content.
struct EncodeCase {
  const char* name;
  SignalMessage msg;
  const char* json;
};

TEST(SignalMessageEncode, KeysInDeclarationOrderAndEmptyMembersLeftOut) {
  SignalMessage registerOnConnect;
  registerOnConnect.type = "register";
  registerOnConnect.session = "123-456-789-012-345";
  registerOnConnect.password = "secret";
  registerOnConnect.version = "2026.08.28-17.51";
  registerOnConnect.hostName = "box";
  registerOnConnect.elevated = true;
  registerOnConnect.hostOs = "linux";

  // A copy with version cleared and elevated set to false shows that an emptied member drops its
  // key entirely. It is not written as "" or false.
  SignalMessage registerAfterRename = registerOnConnect;
  registerAfterRename.version.clear();
  registerAfterRename.elevated = false;

  SignalMessage reconnecting;
  reconnecting.type = "host_reconnecting";
  reconnecting.timeout = 30;

  // Omission tests the timeout against zero, not its sign, so -1 is still written.
  SignalMessage negativeTimeout;
  negativeTimeout.type = "x";
  negativeTimeout.timeout = -1;

  // The candidate is JSON text carried as an opaque string: the encoder escapes its quotes rather
  // than embedding it as a nested object.
  SignalMessage ice;
  ice.type = "ice";
  ice.candidate = R"({"candidate":"candidate:1 1 udp 1 1.2.3.4 5 typ host","sdpMid":"0","sdpMLineIndex":0})";
  ice.target = "agent-7";

  // An empty list is left out like an empty string, never written as [].
  SignalMessage emptyList;
  emptyList.type = "registered";
  emptyList.turnUrls = {};

  // Adjacent raw literals concatenate into one expected string. Inside them, \r\n is the JSON
  // escape text for the carriage return and line feed held in the sdp member.
  const EncodeCase cases[] = {
      {"empty message keeps type", SignalMessage{}, R"({"type":""})"},
      {"every member", fullMessage(),
       R"({"type":"joined","session":"123-456-789-012-345","password":"pw","agent_id":"a1","sdp":"v=0\r\n",)"
       R"("candidate":"{\"candidate\":\"c\",\"sdpMid\":\"0\"}","target":"t1","error":"err","request_id":"r1",)"
       R"("version":"2026.08.28-17.51","host_name":"box","agent_name":"viewer","agent_session":"111-222-333-444-555",)"
       R"("turn_urls":["turn:a:3478","turns:b:5349"],"turn_username":"u","turn_password":"p","resume_token":"tok",)"
       R"("timeout":30,"elevated":true,"host_os":"linux"})"},
      {"register on connect", registerOnConnect,
       R"({"type":"register","session":"123-456-789-012-345","password":"secret","version":"2026.08.28-17.51",)"
       R"("host_name":"box","elevated":true,"host_os":"linux"})"},
      {"register after rename: no version, no elevated", registerAfterRename,
       R"({"type":"register","session":"123-456-789-012-345","password":"secret","host_name":"box","host_os":"linux"})"},
      {"timeout written when non-zero", reconnecting, R"({"type":"host_reconnecting","timeout":30})"},
      {"negative timeout is non-zero", negativeTimeout, R"({"type":"x","timeout":-1})"},
      {"candidate is JSON inside a JSON string", ice,
       R"({"type":"ice","candidate":"{\"candidate\":\"candidate:1 1 udp 1 1.2.3.4 5 typ host\",\"sdpMid\":\"0\",\"sdpMLineIndex\":0}","target":"agent-7"})"},
      {"empty list left out", emptyList, R"({"type":"registered"})"},
  };
  for (const auto& c : cases) {
    auto encoded = EncodeSignalMessage(c.msg);
    // ASSERT ends the test here, because dereferencing a failed result on the next line would not
    // hold a string.
    ASSERT_TRUE(encoded.ok()) << c.name << ": " << encoded.error();
    EXPECT_EQ(*encoded, c.json) << c.name;
  }
}

TEST(SignalMessageEncode, InvalidUtf8IsReplacedNeverThrown) {
  // Each input is malformed UTF-8 or holds a NUL byte. The NUL case passes an explicit length of
  // 8, because building it from the literal alone would stop at the NUL.
  const std::string bad[] = {"\xff", "ab\xc3", "\xed\xa0\x80", std::string("nul\0byte", 8), "\xc0\xaf"};
  for (const auto& text : bad) {
    SignalMessage m;
    m.type = "offer";
    m.sdp = text;
    m.turnUrls = {text};
    // Seeded with an error, so if the call throws, the result stays failed and the ASSERT below
    // reports it.
    base::Result<std::string> encoded = base::makeError("not run");
    EXPECT_NO_THROW(encoded = EncodeSignalMessage(m));
    ASSERT_TRUE(encoded.ok()) << encoded.error();
    // Whatever went in, what comes out is valid JSON that decodes again.
    auto back = DecodeSignalMessage(*encoded);
    ASSERT_TRUE(back.ok()) << *encoded;
    EXPECT_EQ(back->type, "offer");
    // Only non-emptiness is checked: bad bytes must come back as some replacement text, not
    // vanish, and the exact replacement is not fixed here.
    EXPECT_FALSE(back->sdp.empty());
  }
}

// Equality over the whole struct catches a member that is encoded but not decoded, or stored in
// the wrong field.
TEST(SignalMessageDecode, RoundTripOfEveryMember) {
  auto encoded = EncodeSignalMessage(fullMessage());
  ASSERT_TRUE(encoded.ok());
  auto decoded = DecodeSignalMessage(*encoded);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(*decoded, fullMessage());
}

struct DecodeCase {
  const char* name;
  const char* text;
  // An empty want means decoding must fail; a present one is the exact message expected.
  std::optional<SignalMessage> want;  // none: the message is dropped
};

SignalMessage typed(std::string type) {
  SignalMessage m;
  m.type = std::move(type);
  return m;
}

template <typename F>
SignalMessage with(SignalMessage m, F change) {
  change(m);
  return m;
}

// The rows show that key and type matching is case sensitive, a later duplicate key overwrites an
// earlier one, and null anywhere means empty. A single field of the wrong JSON type rejects the
// whole message rather than just that field. Timeout accepts the exact int64 range but rejects
// fractions and exponents, even 3.0 and 1e3.
TEST(SignalMessageDecode, TypedDecodingTable) {
  const DecodeCase cases[] = {
      // Accepted.
      {"unknown keys ignored", R"({"type":"registered","future":{"x":[1,2]},"Session":"no","session":"1"})",
       with(typed("registered"), [](auto& m) { m.session = "1"; })},
      {"missing type is empty", R"({"session":"1"})", with(typed(""), [](auto& m) { m.session = "1"; })},
      {"type keeps its case", R"({"type":"Registered"})", typed("Registered")},
      {"null members are empty", R"({"type":"x","sdp":null,"turn_urls":null,"timeout":null,"elevated":null})",
       typed("x")},
      {"null list items are empty texts", R"({"type":"x","turn_urls":["a",null]})",
       with(typed("x"), [](auto& m) { m.turnUrls = {"a", ""}; })},
      {"largest timeout", R"({"type":"x","timeout":9223372036854775807})",
       with(typed("x"), [](auto& m) { m.timeout = INT64_MAX; })},
      {"smallest timeout", R"({"type":"x","timeout":-9223372036854775808})",
       with(typed("x"), [](auto& m) { m.timeout = INT64_MIN; })},
      {"elevated false", R"({"type":"x","elevated":false})", typed("x")},
      {"whole-text null", "null", typed("")},
      {"escaped candidate", R"({"type":"ice","candidate":"{\"sdpMid\":\"0\"}"})",
       with(typed("ice"), [](auto& m) { m.candidate = R"({"sdpMid":"0"})"; })},
      {"later duplicate wins", R"({"type":"a","type":"b"})", typed("b")},
      // Dropped: not JSON, not an object.
      {"empty text", "", std::nullopt},
      {"truncated", R"({"type":"x")", std::nullopt},
      {"plain words", "hello", std::nullopt},
      {"array", R"([{"type":"x"}])", std::nullopt},
      {"string", R"("x")", std::nullopt},
      {"number", "5", std::nullopt},
      {"invalid UTF-8 inside a string", "{\"type\":\"x\xff\"}", std::nullopt},
      {"trailing garbage", R"({"type":"x"} {})", std::nullopt},
      // Dropped: wrong JSON type for a field.
      {"number as type", R"({"type":5})", std::nullopt},
      {"object as session", R"({"type":"x","session":{}})", std::nullopt},
      {"text as elevated", R"({"type":"x","elevated":"true"})", std::nullopt},
      {"number as elevated", R"({"type":"x","elevated":1})", std::nullopt},
      {"text as timeout", R"({"type":"x","timeout":"30"})", std::nullopt},
      {"bool as timeout", R"({"type":"x","timeout":true})", std::nullopt},
      {"text as list", R"({"type":"x","turn_urls":"turn:a"})", std::nullopt},
      {"number in list", R"({"type":"x","turn_urls":["a",1]})", std::nullopt},
      // Dropped: numbers that do not fit the integer field.
      {"fraction", R"({"type":"x","timeout":1.5})", std::nullopt},
      {"whole number written as fraction", R"({"type":"x","timeout":3.0})", std::nullopt},
      {"exponent", R"({"type":"x","timeout":1e3})", std::nullopt},
      {"above int64", R"({"type":"x","timeout":9223372036854775808})", std::nullopt},
      {"far above int64", R"({"type":"x","timeout":18446744073709551616})", std::nullopt},
      {"below int64", R"({"type":"x","timeout":-9223372036854775809})", std::nullopt},
  };
  for (const auto& c : cases) {
    base::Result<SignalMessage> got = base::makeError("not run");
    EXPECT_NO_THROW(got = DecodeSignalMessage(c.text)) << c.name;
    // For dropped cases only the failure is checked; the error text is left free.
    if (!c.want) {
      EXPECT_FALSE(got.ok()) << c.name << " was accepted";
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error();
    EXPECT_EQ(*got, *c.want) << c.name;
  }
}

}  // namespace
}  // namespace norvane::protocol
