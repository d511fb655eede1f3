/*
 * Maps a request path under /updates/ to an open descriptor for a regular file in the configured
 * directory. The name is checked character by character before any file is opened, and the caller
 * receives the descriptor together with its size and content type.
 */
#include "relay/update_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include "base/files.h"
#include "base/text.h"

namespace norvane::relay {

bool isServableName(std::string_view name) {
  // A leading dot rejects ".", ".." and hidden files. Each remaining character must be
  // alphanumeric, '.', '-' or '_', so "manifest-beta" passes and "a/b" fails at the '/'.
  if (name.empty() || name.size() > 255 || name[0] == '.') return false;
  for (char c : name) {
    bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

UpdateFile openUpdateFile(const std::string& dir, std::string_view target) {
  UpdateFile out;
  if (dir.empty()) return out;
  // "/updates/manifest?x=1" becomes "/updates/manifest"; a target without '?' is left whole.
  target = target.substr(0, target.find('?'));
  constexpr std::string_view prefix = "/updates/";
  if (!base::startsWith(target, prefix)) return out;
  std::string_view name = target.substr(prefix.size());
  if (!isServableName(name)) return out;

  std::string path = base::joinPath(dir, std::string(name));
  // O_NOFOLLOW refuses a final symbolic link. O_NONBLOCK keeps the open from waiting on a FIFO
  // before fstat rejects it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return out;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return out;
  }
  // Back to blocking reads: the file body is read in ordinary chunks.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  out.status = 200;
  out.fd = fd;
  out.size = static_cast<uint64_t>(st.st_size);
  // Any name starting with "manifest", such as "manifest-beta", is sent as JSON.
  out.contentType = base::startsWith(name, "manifest") ? "application/json" : "application/octet-stream";
  return out;
}

}  // namespace norvane::relay
