// An Xvfb server of a test's own, for tests that need more than the one
// display scripts/with-xvfb gives them (a host and a viewer side by side).
#pragma once

#include <memory>
#include <string>

#include "support/process.h"

namespace norvane::testing {

class XvfbServer {
 public:
  // Starts Xvfb with one screen of the given size at depth 24; stopped at
  // scope exit. display() is empty when it did not come up.
  XvfbServer(int width, int height);
  const std::string& display() const { return display_; }

 private:
  std::unique_ptr<Process> process_;
  std::string display_;
};

}  // namespace norvane::testing
