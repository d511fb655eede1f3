// A serial executor: one thread of our own that runs posted tasks one at a
// time, in order. Each connection has one, so that the library's callbacks
// are handed off its signalling thread and a slow handler delays only that
// connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace norvane::rtc {

class Executor : public std::enable_shared_from_this<Executor> {
 public:
  static std::shared_ptr<Executor> start(std::string name);

  // Queues a task; after stop() it is dropped. Each task is guarded: an
  // exception escaping it is logged as PANIC and the executor goes on.
  void post(std::function<void()> task);

  // Lets the thread end once the tasks queued so far have run. Safe from any
  // thread, the executor's own included.
  void stop();

  bool onThisThread() const;

  // Waits until every executor thread of the process has ended; false on
  // time-out.
  static bool waitAllEnded(std::chrono::milliseconds timeout);
  // Whether the calling thread is some executor's thread.
  static bool currentIsExecutor();

 private:
  explicit Executor(std::string name) : name_(std::move(name)) {}
  void run();

  const std::string name_;
  mutable std::mutex mu_;  // guards queue_, stopped_, threadId_
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopped_ = false;
  std::thread::id threadId_;
};

}  // namespace norvane::rtc
