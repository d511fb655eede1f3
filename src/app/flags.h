// The command-line flags: one or two dashes, the name, and the value after
// "=" or as the next argument; a boolean stands alone or takes "=true" or
// "=false". Parsing stops at the first argument that is not a flag.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace norvane::app {

struct flagValues {
  std::string relay;
  int64_t port = 0;
  std::string capture = "auto";
  bool minimized = false;
  std::string elevateResume;
  std::string secureInputHelper;
  std::string secureInputWorker;
  bool headless = false;
  bool enableDevtools = false;
};

struct flagOutcome {
  enum Kind { ok, help, error } kind = ok;
  flagValues values;
  std::string message;  // the error line, for Kind::error
};

// `args` excludes the program name; `defaultRelay` is the relay flag's default.
flagOutcome parseFlags(const std::vector<std::string>& args, const std::string& defaultRelay);

// "Usage of <program>:" and every flag with its type, description and default.
std::string flagUsage(const std::string& program, const std::string& defaultRelay);

}  // namespace norvane::app
