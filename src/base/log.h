// The one process-wide logger. Every line is "YYYY/MM/DD HH:MM:SS message\n"
// in local time; there are no levels. Passwords, tokens, clipboard text and
// typed keys never go into a log line.
#pragma once

#include <fmt/format.h>

#include <ctime>
#include <memory>
#include <string>
#include <string_view>

namespace norvane::base {

// A destination for finished log lines (the rotating log file, for example).
class LogOutput {
 public:
  virtual ~LogOutput() = default;
  // Writes the bytes; errors are ignored by the logger.
  virtual void write(std::string_view bytes) = 0;
};

// Routes all later lines to `output`; nullptr routes them to standard error.
void setLogOutput(std::shared_ptr<LogOutput> output);

// Formats one line as the logger writes it (the message gets a line feed
// unless it already ends with one).
std::string formatLogLine(std::string_view message, std::time_t when);

// Writes one message through the logger.
void logLine(std::string_view message);

template <typename... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
  logLine(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace norvane::base
