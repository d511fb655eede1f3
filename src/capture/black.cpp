#include "capture/black.h"

namespace norvane::capture {

bool isMostlyBlack(std::span<const std::uint8_t> pixels, int width, int height) {
  if (pixels.empty() || width <= 0 || height <= 0) return true;
  std::size_t samples = 0;
  std::size_t lit = 0;
  const auto row = static_cast<std::size_t>(width) * 4;
  for (int y = 0; y < height; y += 16) {
    for (int x = 0; x < width; x += 16) {
      const std::size_t at = static_cast<std::size_t>(y) * row + static_cast<std::size_t>(x) * 4;
      if (at + 2 >= pixels.size()) continue;
      ++samples;
      if (pixels[at] > 8 || pixels[at + 1] > 8 || pixels[at + 2] > 8) ++lit;
    }
  }
  // lit / samples < 0.001, in integers.
  return samples == 0 || lit * 1000 < samples;
}

}  // namespace norvane::capture
