// The look at the raw argument list that happens before anything else.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/link.h"

namespace norvane::app {

enum class rawExit {
  none,
  sendSas,           // "--send-sas"
  preloginLauncher,  // "--prelogin-launcher"
  secureInput,       // "--secure-input-helper=..." or "--secure-input-worker=..."
};

struct rawScan {
  rawExit exit = rawExit::none;
  bool elevateResume = false;  // "--elevate-resume" (prefix)
  bool headless = false;       // exactly "--headless"
  std::optional<linkTarget> link;  // the last "norvane://" argument
};

// `args` excludes the program name.
rawScan prescanArgs(const std::vector<std::string>& args);

}  // namespace norvane::app
