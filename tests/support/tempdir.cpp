/*
 * Creates a uniquely named directory under TMPDIR, or /tmp when TMPDIR is unset or empty, and
 * removes it recursively on destruction, ignoring any errors.
 */
#include "support/tempdir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace norvane::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/norvane-test-XXXXXX";
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace norvane::testing
