#include "support/xvfb_server.h"

#include "support/waitfor.h"

namespace norvane::testing {

XvfbServer::XvfbServer(int width, int height) {
  // Xvfb picks a free display number itself and writes it to standard output
  // once it accepts connections.
  process_ = std::make_unique<Process>(
      "/usr/bin/Xvfb", std::vector<std::string>{"-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0",
                                      std::to_string(width) + "x" + std::to_string(height) + "x24"});
  // Its standard error has lines of its own: wait for the number's line.
  if (!waitFor([&] { return process_->stdoutText().find('\n') != std::string::npos; }, std::chrono::seconds(15))) {
    return;
  }
  std::string out = process_->stdoutText();
  out = out.substr(0, out.find('\n'));
  if (!out.empty()) display_ = ":" + out;
}

}  // namespace norvane::testing
