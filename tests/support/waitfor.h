// Waiting for a condition instead of sleeping for a fixed time.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace norvane::testing {

// Polls `condition` every few milliseconds; true as soon as it holds, false
// when `timeout` passes first.
bool waitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The file's content, or "" when it cannot be read.
std::string readText(const std::string& path);

// Waits until the file contains `needle`.
bool waitForText(const std::string& path, const std::string& needle,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace norvane::testing
