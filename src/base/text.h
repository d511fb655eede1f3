// Small text helpers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norvane::base {

// A text in double quotes with escapes, as log lines quote values.
std::string quote(std::string_view text);

std::string toLower(std::string_view text);
bool startsWith(std::string_view text, std::string_view prefix);
bool startsWithNoCase(std::string_view text, std::string_view prefix);
std::string trimSpace(std::string_view text);

// A list in the log's plain form: "[a b c]".
std::string joinList(const std::vector<std::string>& items);

// Percent-decoding as in URL query strings ('+' is a space); false on a bad escape.
bool percentDecode(std::string_view text, std::string& out);

// Decodes hexadecimal digits (even count, either case); false when invalid.
bool hexDecode(std::string_view text, std::string& out);

}  // namespace norvane::base
