/*
 * Polls a condition every 5 ms until it holds or a steady-clock deadline passes. waitForText
 * rereads the whole file on each round and treats an unreadable file as empty.
 */
#include "support/waitfor.h"

#include <thread>

#include "base/files.h"

namespace norvane::testing {

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The condition is checked before the deadline, so even a zero timeout evaluates it once.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string readText(const std::string& path) { return base::readFile(path).valueOr(""); }

bool waitForText(const std::string& path, const std::string& needle, std::chrono::milliseconds timeout) {
  return waitFor([&] { return readText(path).find(needle) != std::string::npos; }, timeout);
}

}  // namespace norvane::testing
