// JPEG encoding of grabbed pixels with TurboJPEG. Pixels are encoded in the
// byte order they were grabbed in (blue first from the X server), so no swap
// pass is needed, and a rectangle is encoded in place through the row pitch,
// without copying it out first.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"

namespace norvane::codec {

inline constexpr int kDefaultJpegQuality = 85;

// Byte order of a 4-byte pixel; the fourth byte is never read.
enum class PixelLayout { BGRX, RGBX };

// One compressor, reused picture after picture. Not thread-safe: one per
// streaming task.
class JpegEncoder {
 public:
  JpegEncoder();
  ~JpegEncoder();
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  // Encodes the rw x rh rectangle at (rx, ry) of a fullW x fullH picture
  // whose rows are fullW x 4 bytes apart. The rectangle must lie inside the
  // picture and the buffer must hold it.
  base::Result<std::vector<std::uint8_t>> encodeRegion(std::span<const std::uint8_t> pixels, int fullW, int fullH,
                                                       int rx, int ry, int rw, int rh,
                                                       int quality = kDefaultJpegQuality,
                                                       PixelLayout layout = PixelLayout::BGRX);

  // The whole picture.
  base::Result<std::vector<std::uint8_t>> encode(std::span<const std::uint8_t> pixels, int width, int height,
                                                 int quality = kDefaultJpegQuality,
                                                 PixelLayout layout = PixelLayout::BGRX) {
    return encodeRegion(pixels, width, height, 0, 0, width, height, quality, layout);
  }

 private:
  void* handle_;  // tjhandle
  std::vector<std::uint8_t> scratch_;
};

}  // namespace norvane::codec
