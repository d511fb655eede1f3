// File helpers.
#pragma once

#include <sys/types.h>

#include <string>

#include "base/result.h"

namespace norvane::base {

Result<std::string> readFile(const std::string& path);

// Replaces the file's content atomically: writes a temporary file in the same
// directory with `mode`, syncs it, renames it over `path` and syncs the
// directory. A crash at any point leaves either the old or the new content.
Result<void> writeFileAtomic(const std::string& path, std::string_view data, mode_t mode);

bool fileExists(const std::string& path);

// Creates the directory and its missing parents with `mode`.
Result<void> makeDirs(const std::string& path, mode_t mode);

std::string joinPath(const std::string& dir, const std::string& name);
std::string dirName(const std::string& path);

}  // namespace norvane::base
