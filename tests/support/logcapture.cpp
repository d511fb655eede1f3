/*
 * Installs a sink that appends every written byte, prefixes and line feeds included, to one string
 * under a mutex; text copies that string, and destruction removes the sink.
 */
#include "support/logcapture.h"

namespace norvane::testing {

struct LogCapture::Sink : base::LogOutput {
  mutable std::mutex mu;
  std::string lines;
  void write(std::string_view bytes) override {
    std::lock_guard lock(mu);
    lines.append(bytes);
  }
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) { base::setLogOutput(sink_); }

LogCapture::~LogCapture() { base::setLogOutput(nullptr); }

std::string LogCapture::text() const {
  std::lock_guard lock(sink_->mu);
  return sink_->lines;
}

}  // namespace norvane::testing
