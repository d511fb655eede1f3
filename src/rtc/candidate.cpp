/*
 * Encodes and decodes the ICE candidate dictionary text with size and range limits, and reads the
 * a=max-message-size attribute from SDP. Decoding rejects oversized text before parsing, requires
 * the candidate text and at least one of sdpMid or sdpMLineIndex, and bounds each string.
 */
#include "rtc/candidate.h"

#include <algorithm>

#include "base/json.h"

namespace norvane::rtc {
namespace {

// Checked against the raw text before any parsing.
constexpr std::size_t kMaxCandidateJson = 4096;
constexpr std::size_t kMaxCandidateLine = 2048;
constexpr std::size_t kMaxMid = 64;
constexpr std::size_t kMaxUfrag = 256;
constexpr int kMaxMLineIndex = 1023;
constexpr std::size_t kLargestMessage = 262144;
constexpr std::size_t kDefaultMessage = 65536;

}  // namespace

std::string encodeCandidate(const CandidateFields& fields) {
  base::OrderedJson j = base::OrderedJson::object();
  j["candidate"] = fields.candidate;
  j["sdpMid"] = fields.sdpMid;
  // An index of -1 ("not given") is written as 0.
  j["sdpMLineIndex"] = std::max(fields.sdpMLineIndex, 0);
  j["usernameFragment"] = fields.usernameFragment;
  return base::dumpJson(j);
}

base::Result<CandidateFields> decodeCandidate(std::string_view json) {
  if (json.size() > kMaxCandidateJson) return base::errorf("candidate: {} bytes is too long", json.size());
  auto parsed = base::parseJson(json);
  if (!parsed) return base::wrapError("candidate", parsed.error());
  const base::Json& j = *parsed;
  if (!j.is_object()) return base::makeError("candidate: not a JSON object");
  CandidateFields fields;
  auto c = j.find("candidate");
  // An empty string is accepted and marks the end of candidates.
  if (c == j.end() || !c->is_string()) return base::makeError("candidate: no candidate text");
  fields.candidate = c->get<std::string>();
  if (fields.candidate.size() > kMaxCandidateLine) return base::makeError("candidate: candidate text too long");
  // A missing or non-string sdpMid is skipped rather than rejected.
  if (auto mid = j.find("sdpMid"); mid != j.end() && mid->is_string()) {
    fields.sdpMid = mid->get<std::string>();
    if (fields.sdpMid.size() > kMaxMid) return base::makeError("candidate: sdpMid too long");
  }
  if (auto index = j.find("sdpMLineIndex"); index != j.end() && index->is_number()) {
    // Any JSON number is read as a double and converted by base::clampToInt, then checked against
    // 0..1023.
    int value = base::clampToInt<int>(index->get<double>());
    if (value < 0 || value > kMaxMLineIndex) return base::errorf("candidate: sdpMLineIndex {} out of range", value);
    fields.sdpMLineIndex = value;
  }
  // For example, {"candidate":""} fails here, while {"candidate":"","sdpMLineIndex":0} passes.
  if (fields.sdpMid.empty() && fields.sdpMLineIndex < 0) {
    return base::makeError("candidate: neither sdpMid nor sdpMLineIndex");
  }
  fields.usernameFragment = base::getString(j, "usernameFragment");
  if (fields.usernameFragment.size() > kMaxUfrag) return base::makeError("candidate: usernameFragment too long");
  return fields;
}

std::size_t maxMessageSizeFromSdp(std::string_view sdp) {
  constexpr std::string_view kAttribute = "a=max-message-size:";
  std::size_t at = 0;
  while ((at = sdp.find(kAttribute, at)) != std::string_view::npos) {
    // Only a match at the start of the text or right after a newline counts as the attribute;
    // other matches are skipped.
    if (at == 0 || sdp[at - 1] == '\n') break;
    at += kAttribute.size();
  }
  if (at == std::string_view::npos) return kDefaultMessage;
  std::size_t i = at + kAttribute.size();
  std::uint64_t value = 0;
  std::size_t digits = 0;
  // At most 12 digits are read, so value cannot overflow 64 bits.
  while (i < sdp.size() && sdp[i] >= '0' && sdp[i] <= '9' && digits < 12) {
    value = value * 10 + static_cast<std::uint64_t>(sdp[i] - '0');
    ++i;
    ++digits;
  }
  if (digits == 0) return kDefaultMessage;
  if (value == 0) return kLargestMessage;  // 0: the peer sets no limit
  // For example, 100000 gives 100000, 1000000 is capped to 262144, and "a=max-message-size:x"
  // gives 65536.
  return static_cast<std::size_t>(std::min<std::uint64_t>(value, kLargestMessage));
}

}  // namespace norvane::rtc
