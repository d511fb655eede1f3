/*
 * Installs a Sink as the process-wide log output on construction and removes it on destruction.
 * The sink stores each written message, minus its timestamp prefix and trailing line feed, in a
 * vector under a mutex, and every reader takes that mutex. waitFor polls contains until the text
 * appears or the timeout passes.
 */
#include "support/log_capture.h"

#include <mutex>

#include "base/log.h"
#include "support/waitfor.h"

namespace norvane::testing {

class LogCapture::Sink : public base::LogOutput {
 public:
  void write(std::string_view bytes) override {
    // "YYYY/MM/DD HH:MM:SS " is 20 characters.
    std::string_view message = bytes.size() >= 20 ? bytes.substr(20) : bytes;
    // A message written without a final line feed is kept whole.
    if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
    std::lock_guard lock(mu);
    lines.emplace_back(message);
  }
  mutable std::mutex mu;
  std::vector<std::string> lines;  // guarded by mu
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) { base::setLogOutput(sink_); }

LogCapture::~LogCapture() { base::setLogOutput(nullptr); }

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(sink_->mu);
  return sink_->lines;
}

size_t LogCapture::count(const std::string& needle) const {
  std::lock_guard lock(sink_->mu);
  size_t n = 0;
  // A line containing the needle twice still counts once.
  for (const auto& line : sink_->lines) n += line.find(needle) != std::string::npos;
  return n;
}

bool LogCapture::waitFor(const std::string& needle, std::chrono::milliseconds timeout) const {
  return testing::waitFor([&] { return contains(needle); }, timeout);
}

std::string LogCapture::text() const {
  std::string out;
  for (const auto& line : lines()) out += line + "\n";
  return out;
}

}  // namespace norvane::testing
