/*
 * Provides POSIX file helpers: whole-file reads, atomic replacement through a randomly named
 * temporary file, recursive directory creation, and path joining and splitting. Every descriptor
 * is owned by Fd, so early returns close it, and failures come back as errors carrying the
 * strerror text.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/random.h"

namespace norvane::base {
namespace {

std::string errnoText() { return std::strerror(errno); }

// Closes a descriptor on every way out.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Loops over partial writes and retries on EINTR; any other error returns false and leaves errno
// for the caller.
bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

// Reads in 64 KiB chunks until end of file, retrying interrupted reads.
Result<std::string> readFile(const std::string& path) {
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return errorf("open {}: {}", path, errnoText());
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errorf("read {}: {}", path, errnoText());
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Result<void> writeFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  const std::string dir = dirName(path);
  uint8_t rnd[6];
  systemRandom(rnd);
  std::string tmp = path + ".tmp-";
  // Each of the six random bytes gives one hex character from its low four bits, so path "x"
  // becomes "x.tmp-" plus six digits.
  for (uint8_t b : rnd) tmp += "0123456789abcdef"[b & 15];
  // O_EXCL makes creation fail rather than reuse an existing file of that name.
  Fd f(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (f.fd < 0) return errorf("create temp: {}", errnoText());
  // The umask must not widen or narrow what the caller asked for.
  if (::fchmod(f.fd, mode) != 0 || !writeAll(f.fd, data) || ::fsync(f.fd) != 0) {
    // errno is captured before unlink can overwrite it; the temporary file is removed on every
    // failure after its creation.
    std::string why = errnoText();
    ::unlink(tmp.c_str());
    return errorf("write temp: {}", why);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    std::string why = errnoText();
    ::unlink(tmp.c_str());
    return errorf("rename: {}", why);
  }
  Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A failure to open or sync the directory does not fail the call.
  if (d.fd >= 0) ::fsync(d.fd);
  return {};
}

bool fileExists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

Result<void> makeDirs(const std::string& path, mode_t mode) {
  if (path.empty()) return {};
  // Creates each prefix that ends before a slash, then the whole path; starting at 1 skips the
  // root. Example: "/a/b" makes "/a" and then "/a/b", and parts that already exist are accepted.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) {
      return errorf("mkdir {}: {}", part, errnoText());
    }
  }
  return {};
}

std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Examples: "file" gives ".", "/file" gives "/", and "a/b/c" gives "a/b".
std::string dirName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace norvane::base
