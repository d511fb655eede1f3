// Whether a grabbed picture is (nearly) all black: a screen that is off,
// locked to black or not painted yet is not worth encoding and sending.
#pragma once

#include <cstdint>
#include <span>

namespace norvane::capture {

// Samples every 16th pixel of every 16th row from (0, 0); a sample is black
// when its first three bytes are all at most 8 (so the byte order does not
// matter). Yes when the buffer is empty, a side is not positive, no sample
// was taken, or fewer than 1 in 1000 samples are not black.
bool isMostlyBlack(std::span<const std::uint8_t> pixels, int width, int height);

}  // namespace norvane::capture
