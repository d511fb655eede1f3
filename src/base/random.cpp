#include "base/random.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace norvane::base {

void systemRandom(std::span<uint8_t> out) {
  size_t filled = 0;
  while (filled < out.size()) {
    ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Without a secure source no code or password may be made.
      throw std::runtime_error("getrandom failed");
    }
    filled += static_cast<size_t>(n);
  }
}

uint64_t uniformBelow(uint64_t bound, const RandomSource& source) {
  if (bound <= 1) return 0;
  // Reject the values of the last, incomplete block of `bound` values.
  const uint64_t limit = UINT64_MAX - (UINT64_MAX % bound + 1) % bound;
  for (;;) {
    uint8_t bytes[8];
    source(bytes);
    uint64_t v = 0;
    for (uint8_t b : bytes) v = (v << 8) | b;
    if (v <= limit) return v % bound;
  }
}

}  // namespace norvane::base
