// The mouse marker drawn into grabbed pixels: an 8 x 8 white square whose
// top-left corner is the pointer's hot spot, framed by a 1-pixel black
// border (10 x 10 in all). The real cursor shape is not drawn.
#pragma once

#include <cstdint>
#include <span>

namespace norvane::capture {

// Draws the marker for a pointer at (cx, cy) into width x height pixels of 4
// bytes; only pixels inside the picture and the buffer are written, and each
// gets 255 as its fourth byte.
void drawCursorMarker(std::span<std::uint8_t> pixels, int width, int height, int cx, int cy);

}  // namespace norvane::capture
