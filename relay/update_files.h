// The update files on the relay's HTTP side: GET /updates/<name> serves the
// file <name> from one directory ("manifest", "manifest-beta" and the
// downloads they name). Only plain names of regular files directly in that
// directory are served: no separators, no leading dot, no symbolic links,
// so no request can reach anything outside it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace norvane::relay {

struct UpdateFile {
  int status = 404;  // 200 when `fd` is an open regular file
  int fd = -1;       // owned by the caller when status is 200
  uint64_t size = 0;
  std::string contentType;
};

// Whether `name` is a plain file name that may be served.
bool isServableName(std::string_view name);

// Resolves a request target ("/updates/manifest?x=1") against `dir`; an
// empty `dir` means updates are not offered (404).
UpdateFile openUpdateFile(const std::string& dir, std::string_view target);

}  // namespace norvane::relay
