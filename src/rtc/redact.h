// Hides secrets in the WebRTC library's own log lines: ICE passwords appear
// in SDP ("a=ice-pwd:..."), and TURN credentials in some of its messages.
#pragma once

#include <string>
#include <string_view>

namespace norvane::rtc {

// Replaces the value after each "ice-pwd", "pwd", "password" or "credential"
// (any case, followed by ':', '=', ' ' or '"') by "***".
std::string redactSecrets(std::string_view line);

}  // namespace norvane::rtc
