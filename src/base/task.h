// Tasks: threads whose bodies can never end the process by an escaped
// exception, and the one-shot signals that stop them or report them done.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace norvane::base {

// A signal that fires once and stays fired. Safe from any thread.
class OneShot {
 public:
  // Fires the signal; returns true for the call that fired it first.
  bool fire();
  bool fired() const;
  void wait() const;
  // Waits until fired or until the time-out; returns whether it fired.
  bool waitFor(std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool fired_ = false;
};

// Runs `body`; an exception that escapes it is logged as "PANIC" with the
// name, the message and a stack trace, and swallowed. Returns false then.
bool runGuarded(std::string_view name, const std::function<void()>& body);

// Starts `body` on a detached thread guarded like runGuarded. The returned
// signal fires when the body has ended, whichever way.
std::shared_ptr<OneShot> startTask(std::string name, std::function<void()> body);

// Ends the process at once with `status`. From any thread but the main one
// this must be used instead of exit(): no static destructor may run while
// other threads are still working.
[[noreturn]] void exitProcess(int status);

}  // namespace norvane::base
