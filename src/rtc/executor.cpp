/*
 * Runs one detached thread per executor that takes posted tasks in order under mu_ and runs each
 * through base::runGuarded, ending once stop() has been called and the queue is empty. A
 * process-wide counter is raised in start() before the thread exists and lowered as the thread
 * ends, so waitAllEnded() can block until every executor thread has finished.
 */
#include "rtc/executor.h"

#include <thread>

#include "base/task.h"

namespace norvane::rtc {
namespace {

std::mutex liveMu;  // guards liveCount
std::condition_variable liveCv;
// Raised before the thread is spawned, so waitAllEnded cannot see zero in the gap between start()
// returning and the new thread running.
int liveCount = 0;
thread_local bool onExecutorThread = false;

}  // namespace

std::shared_ptr<Executor> Executor::start(std::string name) {
  std::shared_ptr<Executor> executor(new Executor(std::move(name)));
  {
    std::lock_guard lock(liveMu);
    ++liveCount;
  }
  // Detached: the executor may be stopped from its own thread (a handler
  // closing its connection), which could not join itself.
  std::thread([executor] {
    onExecutorThread = true;
    executor->run();
    {
      std::lock_guard lock(liveMu);
      --liveCount;
    }
    liveCv.notify_all();
  }).detach();
  return executor;
}

void Executor::post(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void Executor::stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  cv_.notify_one();
}

bool Executor::onThisThread() const {
  std::lock_guard lock(mu_);
  return threadId_ == std::this_thread::get_id();
}

void Executor::run() {
  {
    std::lock_guard lock(mu_);
    threadId_ = std::this_thread::get_id();
  }
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopped_ || !queue_.empty(); });
      // Checking the queue rather than stopped_ means tasks queued before stop() still run; post()
      // refuses any that come after.
      if (queue_.empty()) return;  // stopped and drained
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    base::runGuarded(name_, task);
  }
}

bool Executor::waitAllEnded(std::chrono::milliseconds timeout) {
  std::unique_lock lock(liveMu);
  return liveCv.wait_for(lock, timeout, [] { return liveCount == 0; });
}

bool Executor::currentIsExecutor() { return onExecutorThread; }

}  // namespace norvane::rtc
