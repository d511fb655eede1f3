/*
 * Scans the line left to right, copying characters until a lowercase marker matches
 * case-insensitively at the current position, even inside a longer word. The rest of the key's
 * letters and the separators after it are kept. The value, up to whitespace, a quote, a comma, a
 * semicolon or '}', becomes "***".
 */
#include "rtc/redact.h"

#include <array>
#include <cctype>

namespace norvane::rtc {
namespace {

bool startsWithNoCase(std::string_view text, std::size_t at, std::string_view word) {
  // Callers keep at at most text.size(), so the subtraction cannot wrap; a match needing more
  // characters than remain fails.
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
  }
  return true;
}

bool isSeparator(char c) { return c == ':' || c == '=' || c == ' ' || c == '"' || c == '\''; }
bool endsValue(char c) {
  return std::isspace(static_cast<unsigned char>(c)) || c == '"' || c == '\'' || c == ',' || c == ';' || c == '}';
}

}  // namespace

std::string redactSecrets(std::string_view line) {
  // "pwd" also covers "ice-pwd" and "ice_pwd".
  static constexpr std::array<std::string_view, 3> kMarkers = {"pwd", "password", "credential"};
  std::string out;
  out.reserve(line.size());
  std::size_t i = 0;
  while (i < line.size()) {
    std::size_t markerLength = 0;
    for (std::string_view marker : kMarkers) {
      if (startsWithNoCase(line, i, marker)) {
        markerLength = marker.size();
        break;
      }
    }
    if (markerLength == 0) {
      out += line[i++];
      continue;
    }
    std::size_t j = i + markerLength;
    // Skip further letters of the key (e.g. "credentials"), then separators.
    while (j < line.size() && (std::isalnum(static_cast<unsigned char>(line[j])) || line[j] == '_')) ++j;
    std::size_t valueStart = j;
    while (valueStart < line.size() && isSeparator(line[valueStart])) ++valueStart;
    // E.g. "a=ice-pwd:x1 y" gives "a=ice-pwd:*** y". A marker with no separator after it, or with
    // only separators up to the end, is copied as plain text.
    if (valueStart == j || valueStart >= line.size()) {  // a word, not a key with a value
      out.append(line.substr(i, j - i));
      i = j;
      continue;
    }
    std::size_t valueEnd = valueStart;
    while (valueEnd < line.size() && !endsValue(line[valueEnd])) ++valueEnd;
    out.append(line.substr(i, valueStart - i));
    out += "***";
    i = valueEnd;
  }
  return out;
}

}  // namespace norvane::rtc
