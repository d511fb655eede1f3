#include "base/task.h"

#include <execinfo.h>
#include <unistd.h>

#include <exception>
#include <thread>

#include "base/log.h"

namespace norvane::base {
namespace {

std::string stackTrace() {
  void* frames[48];
  int n = ::backtrace(frames, 48);
  char** symbols = ::backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += "\n\t";
    out += symbols ? symbols[i] : "?";
  }
  std::free(symbols);
  return out;
}

}  // namespace

bool OneShot::fire() {
  {
    std::lock_guard lock(mu_);
    if (fired_) return false;
    fired_ = true;
  }
  cv_.notify_all();
  return true;
}

bool OneShot::fired() const {
  std::lock_guard lock(mu_);
  return fired_;
}

void OneShot::wait() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return fired_; });
}

bool OneShot::waitFor(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [this] { return fired_; });
}

bool runGuarded(std::string_view name, const std::function<void()>& body) {
  try {
    body();
    return true;
  } catch (const std::exception& e) {
    logf("PANIC in {}: {}{}", name, e.what(), stackTrace());
  } catch (...) {
    logf("PANIC in {}: unknown exception{}", name, stackTrace());
  }
  return false;
}

std::shared_ptr<OneShot> startTask(std::string name, std::function<void()> body) {
  auto done = std::make_shared<OneShot>();
  std::thread([name = std::move(name), body = std::move(body), done] {
    runGuarded(name, body);
    done->fire();
  }).detach();
  return done;
}

void exitProcess(int status) { ::_exit(status); }

}  // namespace norvane::base
