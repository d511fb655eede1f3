// Where the program keeps its files.
#pragma once

#include <string>

namespace norvane::app {

// Set once by initPaths before any task starts; read-only afterwards.
extern std::string configDir;   // ~/.config/Norvane
extern std::string configFile;  // configDir/norvane.json
extern std::string logFile;     // configDir/Logs/norvane.log

// The temporary directory: TMPDIR, or "/tmp" when that is empty.
std::string tempDir();

// Computes the paths from HOME (TMPDIR when there is no home) and creates the
// configuration directory and its "Logs" folder.
void initPaths();

}  // namespace norvane::app
