#include "capture/cursor_marker.h"

namespace norvane::capture {

void drawCursorMarker(std::span<std::uint8_t> pixels, int width, int height, int cx, int cy) {
  for (int dy = -1; dy <= 8; ++dy) {
    for (int dx = -1; dx <= 8; ++dx) {
      const long x = static_cast<long>(cx) + dx;
      const long y = static_cast<long>(cy) + dy;
      if (x < 0 || x >= width || y < 0 || y >= height) continue;
      const std::size_t at = (static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * static_cast<std::size_t>(width)) * 4;
      if (at + 3 >= pixels.size()) continue;
      const bool inside = dx >= 0 && dx <= 7 && dy >= 0 && dy <= 7;
      const std::uint8_t v = inside ? 255 : 0;
      pixels[at] = v;
      pixels[at + 1] = v;
      pixels[at + 2] = v;
      pixels[at + 3] = 255;
    }
  }
}

}  // namespace norvane::capture
