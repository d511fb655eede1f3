/*
 * Asks gsettings for the desktop's colour scheme and reduces its output to dark or light,
 * defaulting to dark.
 */
#include "app/theme.h"

#include <cstdio>
#include <string>

#include "base/text.h"

namespace norvane::app {

bool isSystemDarkTheme() {
  // A fixed command line: nothing from outside reaches the shell.
  FILE* p = ::popen("gsettings get org.gnome.desktop.interface color-scheme 2>/dev/null", "r");
  if (!p) return true;
  std::string out;
  char buf[256];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0 && out.size() < 4096) out.append(buf, n);
  int status = ::pclose(p);
  if (status != 0) return true;
  out = base::trimSpace(out);
  if (out.find("dark") != std::string::npos) return true;
  if (out.find("light") != std::string::npos) return false;
  return true;
}

}  // namespace norvane::app
