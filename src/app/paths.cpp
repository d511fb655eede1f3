#include "app/paths.h"

#include <cstdlib>

#include "base/files.h"

namespace norvane::app {

std::string configDir;
std::string configFile;
std::string logFile;

std::string tempDir() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

void initPaths() {
  const char* home = std::getenv("HOME");
  std::string base = home && *home ? home : tempDir();
  configDir = base::joinPath(base::joinPath(base, ".config"), "Norvane");
  configFile = base::joinPath(configDir, "norvane.json");
  std::string logDir = base::joinPath(configDir, "Logs");
  logFile = base::joinPath(logDir, "norvane.log");
  // Failures surface later as an unopenable log (logging stays on standard
  // error) or an unwritable configuration (defaults are used).
  (void)base::makeDirs(logDir, 0755);
}

}  // namespace norvane::app
