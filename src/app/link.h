// "norvane://" connection links: norvane://connect?code=...&pass=... (or
// pass_hex=..., the password's UTF-8 bytes as hexadecimal digits).
#pragma once

#include <string>

namespace norvane::app {

struct linkTarget {
  std::string code;
  std::string pass;
};

// Both empty when the text is not a connect link.
linkTarget parseNorvaneLink(const std::string& link);

// True when the argument is a link ("norvane://" in any letter case).
bool isNorvaneLink(const std::string& arg);

// The argument with any link password replaced by "***", for the log.
std::string maskLinkSecrets(const std::string& arg);

}  // namespace norvane::app
