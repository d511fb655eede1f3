// Routes the process-wide logger into memory for the life of the object, so
// that tests can check the exact log lines a part writes.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace norvane::testing {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();  // routes the logger back to standard error
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The messages so far, without the date and time prefix or line feed.
  std::vector<std::string> lines() const;
  // All messages, one per line, for failure output.
  std::string text() const;
  // How many messages contain `needle`.
  size_t count(const std::string& needle) const;
  bool contains(const std::string& needle) const { return count(needle) > 0; }
  bool waitFor(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace norvane::testing
