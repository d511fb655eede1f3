// A child process for end-to-end tests: started with its own arguments and
// environment, its standard output and error captured, killed at scope exit.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace norvane::testing {

class Process {
 public:
  // `env` entries replace or add variables of this process's environment; an
  // empty value removes the variable.
  Process(std::string program, std::vector<std::string> args, std::map<std::string, std::string> env = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int sig);

  // The exit status (128 + signal number when killed by a signal), or none
  // when the time-out passed first. Once it returns a status, everything the
  // process wrote is in stdoutText and stderrText.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  std::string stdoutText();
  std::string stderrText();
  // Waits until standard output or error contains `needle`.
  bool waitForOutput(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  void pump(int fd, std::string* into);

  pid_t pid_ = -1;
  std::atomic<int> pumpsOpen_{2};  // output pipes not yet at their end
  std::optional<int> status_;
  std::mutex mu_;  // guards out_ and err_
  std::string out_;
  std::string err_;
  std::thread outPump_;
  std::thread errPump_;
};

// Path of an executable built beside the tests (CMake passes the locations).
std::string norvaneBinary();
std::string relayBinary();

}  // namespace norvane::testing
