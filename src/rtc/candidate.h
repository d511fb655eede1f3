// ICE candidates as the standard JSON dictionary text
// {"candidate","sdpMid","sdpMLineIndex","usernameFragment"}, and the
// message-size limit a remote description announces. No WebRTC types here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace norvane::rtc {

struct CandidateFields {
  std::string candidate;  // "candidate:..." (empty: end of candidates)
  std::string sdpMid;
  int sdpMLineIndex = -1;  // -1: not given
  std::string usernameFragment;
};

std::string encodeCandidate(const CandidateFields& fields);
// Checks sizes and types; needs a candidate text and sdpMid or sdpMLineIndex.
base::Result<CandidateFields> decodeCandidate(std::string_view json);

// 262144 when the SDP has a=max-message-size (or the smaller value given
// there; 0 means no limit), else 65536.
std::size_t maxMessageSizeFromSdp(std::string_view sdp);

}  // namespace norvane::rtc
