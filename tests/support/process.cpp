/*
 * Starts a child program with a merged environment, captures its standard output and error through
 * two pipes, and reaps it on wait or at destruction. The constructor forks and execs, then starts
 * one pump thread per pipe; each pump appends into out_ or err_ under mu_ and decrements
 * pumpsOpen_ when its pipe reaches end of file. wait polls waitpid until a status arrives, then
 * gives the pumps up to two seconds to drain so the captured text is complete. The destructor
 * kills a child not yet reaped before joining the pumps.
 */
#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "support/waitfor.h"

extern char** environ;

namespace norvane::testing {

Process::Process(std::string program, std::vector<std::string> args, std::map<std::string, std::string> env) {
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    size_t eq = kv.find('=');
    if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) {
    // An empty value deletes the variable, so {"HOME", ""} runs the child without HOME.
    if (v.empty()) {
      merged.erase(k);
    } else {
      merged[k] = v;
    }
  }
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : merged) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // These pointers point into envStrings and args, which stay alive in this frame until execve has
  // copied them.
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // The program path also becomes argv[0].
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int outPipe[2], errPipe[2];
  // O_CLOEXEC keeps both pipes out of any exec'd child; the dup2 copies onto descriptors 1 and 2
  // do not carry the flag, so the child keeps those two.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  // In the child, a failed execve exits with 127, which wait then reports as the status.
  if (pid_ == 0) {
    ::dup2(outPipe[1], STDOUT_FILENO);
    ::dup2(errPipe[1], STDERR_FILENO);
    // The test runner may block signals; the child starts with a clean mask.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  // The pumps start only after the parent closed its write ends, so read returns end of file once
  // the child and its descendants have closed theirs.
  outPump_ = std::thread([this, fd = outPipe[0]] { pump(fd, &out_); });
  errPump_ = std::thread([this, fd = errPipe[0]] { pump(fd, &err_); });
}

Process::~Process() {
  // An empty status_ means the child was never reaped, so it is killed and then reaped here.
  if (!status_) {
    ::kill(pid_, SIGKILL);
    wait(std::chrono::seconds(10));
  }
  if (outPump_.joinable()) outPump_.join();
  if (errPump_.joinable()) errPump_.join();
}

void Process::pump(int fd, std::string* into) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(mu_);
    into->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // pumpsOpen_ starts at 2, so it reaches 0 only when both pipes have ended.
  --pumpsOpen_;
}

void Process::signal(int sig) {
  // Once reaped, the pid may belong to another process, so no signal is sent.
  if (!status_) ::kill(pid_, sig);
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  bool done = waitFor(
      [&] {
        int st = 0;
        pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r != pid_) return false;
        // A child killed by SIGKILL (9) yields 128 + 9 = 137.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return true;
      },
      timeout);
  if (!done) return std::nullopt;
  // The last output may still be in the pipes; a child of the process that
  // keeps them open must not hold the caller up for long.
  waitFor([&] { return pumpsOpen_ == 0; }, std::chrono::seconds(2));
  return status_;
}

std::string Process::stdoutText() {
  std::lock_guard lock(mu_);
  return out_;
}

std::string Process::stderrText() {
  std::lock_guard lock(mu_);
  return err_;
}

bool Process::waitForOutput(const std::string& needle, std::chrono::milliseconds timeout) {
  return waitFor(
      [&] {
        std::lock_guard lock(mu_);
        return out_.find(needle) != std::string::npos || err_.find(needle) != std::string::npos;
      },
      timeout);
}

std::string norvaneBinary() { return NORVANE_BINARY_PATH; }
std::string relayBinary() { return NORVANE_RELAY_BINARY_PATH; }

}  // namespace norvane::testing
