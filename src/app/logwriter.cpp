/*
 * Appends log text to a file that rotates by size into numbered generations path.1, path.2 and so
 * on. newRotatingWriter rotates first when the existing file is already at the limit, then opens
 * the file for append. Write appends under the writer's mutex and syncs. When the file has reached
 * the limit, Write shifts the generations up by one and reopens a fresh file, pointing stderr at
 * it when followStderr is set. Close marks the writer closed, so later writes fail.
 */
#include "app/logwriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace norvane::app {
namespace {

int openLog(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

int64_t fileSize(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return st.st_size;
}

std::string generation(const std::string& path, int i) { return path + "." + std::to_string(i); }

}  // namespace

base::Result<std::shared_ptr<rotatingWriter>> newRotatingWriter(const std::string& path, int64_t limit) {
  std::shared_ptr<rotatingWriter> w(new rotatingWriter(path, limit));
  auto opened = w->openOrRotate();
  if (!opened) return base::makeError(opened.error());
  return w;
}

rotatingWriter::~rotatingWriter() { (void)Close(); }

base::Result<void> rotatingWriter::openOrRotate() {
  std::lock_guard lock(mu_);
  // A missing file has size -1 and never triggers rotation. A rotate failure is written straight
  // to stderr, and the file is opened anyway.
  if (fileSize(path_) >= limit_) {
    auto r = rotate();
    if (!r) {
      std::string line = "rotatingWriter: rotate failed: " + r.error() + "\n";
      (void)!::write(STDERR_FILENO, line.data(), line.size());
    }
  }
  fd_ = openLog(path_);
  if (fd_ < 0) return base::errorf("open {}: {}", path_, std::strerror(errno));
  return {};
}

base::Result<void> rotatingWriter::rotate() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  // Generations are renamed oldest first so that none is overwritten before it moves. With a count
  // of 3: path.2→path.3, path.1→path.2, then path→path.1.
  for (int i = kLogGenerations - 1; i >= 1; --i) {
    std::string from = generation(path_, i);
    if (fileSize(from) >= 0) (void)::rename(from.c_str(), generation(path_, i + 1).c_str());
  }
  if (::rename(path_.c_str(), generation(path_, 1).c_str()) != 0) {
    return base::errorf("rename {}: {}", path_, std::strerror(errno));
  }
  return {};
}

bool rotatingWriter::reopen() {
  fd_ = openLog(path_);
  if (fd_ < 0) return false;
  // With followStderr set, stderr is redirected to each reopened file, so it follows the current
  // generation.
  if (followStderr_) ::dup2(fd_, STDERR_FILENO);
  return true;
}

base::Result<size_t> rotatingWriter::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  // A failed reopen after a rotation is retried here, so that one bad moment
  // does not silence the log for the rest of the run.
  if (closed_) return base::errorf("log file {} is closed", path_);
  if (fd_ < 0 && !reopen()) return base::errorf("log file {} is not open", path_);
  size_t written = 0;
  int writeErr = 0;
  // Short writes are continued and EINTR is retried. Any other error stops the loop, keeping the
  // count of bytes already written.
  while (written < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      writeErr = errno;
      break;
    }
    written += static_cast<size_t>(n);
  }
  // The file is synced whenever anything was written, even if a later write failed.
  if (written > 0) ::fsync(fd_);
  // Rotation is checked after each write, so the file can pass the limit by up to one write's
  // bytes. A failed reopen leaves fd_ negative, and the next Write retries it.
  if (fileSize(path_) >= limit_) {
    (void)rotate();
    (void)reopen();
  }
  if (writeErr != 0) return base::errorf("write {}: {}", path_, std::strerror(writeErr));
  return written;
}

base::Result<void> rotatingWriter::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  if (fd_ < 0) return {};
  int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0) return base::errorf("close {}: {}", path_, std::strerror(errno));
  return {};
}

void rotatingWriter::followStderr(bool follow) {
  std::lock_guard lock(mu_);
  followStderr_ = follow;
}

int rotatingWriter::fd() const {
  std::lock_guard lock(mu_);
  return fd_;
}

void redirectStderrToFile(int fd) {
  // A negative descriptor is ignored.
  if (fd >= 0) ::dup2(fd, STDERR_FILENO);
}

}  // namespace norvane::app
