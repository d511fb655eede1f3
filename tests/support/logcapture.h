// Collects the logger's lines for the duration of a test.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "base/log.h"

namespace norvane::testing {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::string text() const;
  bool contains(const std::string& needle) const { return text().find(needle) != std::string::npos; }

 private:
  struct Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace norvane::testing
