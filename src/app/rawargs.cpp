/*
 * Scans the arguments in three passes. Any exit flag ends the scan at once, and only when none is
 * present are the normal start flags collected.
 */
#include "app/rawargs.h"

#include "base/text.h"

namespace norvane::app {

rawScan prescanArgs(const std::vector<std::string>& args) {
  rawScan scan;
  // "--send-sas" and "--prelogin-launcher" share one pass: the first decides.
  for (const auto& a : args) {
    if (a == "--send-sas") {
      scan.exit = rawExit::sendSas;
      return scan;
    }
    if (a == "--prelogin-launcher") {
      scan.exit = rawExit::preloginLauncher;
      return scan;
    }
  }
  for (const char* prefix : {"--secure-input-helper=", "--secure-input-worker="}) {
    for (const auto& a : args) {
      if (base::startsWith(a, prefix)) {
        scan.exit = rawExit::secureInput;
        return scan;
      }
    }
  }
  // A later link argument overwrites an earlier one, and "--elevate-resume=x" still sets
  // elevateResume because the check is only on the prefix.
  for (const auto& a : args) {
    if (base::startsWith(a, "--elevate-resume")) scan.elevateResume = true;
    if (a == "--headless") scan.headless = true;
    if (isNorvaneLink(a)) scan.link = parseNorvaneLink(a);
  }
  return scan;
}

}  // namespace norvane::app
