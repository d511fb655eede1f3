/*
 * Formats each message with a local timestamp and sends it to the configured output, or to
 * standard error when none is set. logMu is held during the write so lines never interleave.
 */
#include "base/log.h"

#include <unistd.h>

#include <mutex>

namespace norvane::base {
namespace {

// logMu serialises every logger call and guards `logOutput`.
std::mutex logMu;
std::shared_ptr<LogOutput> logOutput;  // guarded by logMu; null means standard error

void writeStderr(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    // Gives up on an error or a zero-byte write; nothing is retried.
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void setLogOutput(std::shared_ptr<LogOutput> output) {
  std::lock_guard lock(logMu);
  logOutput = std::move(output);
}

std::string formatLogLine(std::string_view message, std::time_t when) {
  std::tm tm{};
  localtime_r(&when, &tm);
  // Fields are zero-padded. tm_year counts from 1900 and tm_mon is zero-based, hence the +1900 and
  // +1.
  std::string line = fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} ", tm.tm_year + 1900,
                                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  line.append(message);
  if (message.empty() || message.back() != '\n') line.push_back('\n');
  return line;
}

void logLine(std::string_view message) {
  // The line is formatted before logMu is taken, so only the write happens under the lock.
  std::string line = formatLogLine(message, std::time(nullptr));
  std::lock_guard lock(logMu);
  if (logOutput) {
    logOutput->write(line);
  } else {
    writeStderr(line);
  }
}

}  // namespace norvane::base
