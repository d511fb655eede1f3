/*
 * Compresses a rectangle of a 4-byte-per-pixel picture to JPEG with a TurboJPEG compressor that
 * the constructor creates and the destructor destroys. encodeRegion checks the rectangle against
 * the picture and the buffer. It then points TurboJPEG at the rectangle's first pixel, with the
 * whole picture's row pitch, and has it write into a member scratch buffer. That buffer is grown
 * to the worst case for the rectangle at 4:2:0 subsampling, and only the bytes written are copied
 * out. The compressor and scratch buffer are shared by all calls on one object.
 */
#include "codec/jpeg.h"

#include <turbojpeg.h>

#include <algorithm>

namespace norvane::codec {

JpegEncoder::JpegEncoder() : handle_(tjInitCompress()) {}

JpegEncoder::~JpegEncoder() {
  if (handle_ != nullptr) tjDestroy(handle_);
}

base::Result<std::vector<std::uint8_t>> JpegEncoder::encodeRegion(std::span<const std::uint8_t> pixels, int fullW,
                                                                  int fullH, int rx, int ry, int rw, int rh,
                                                                  int quality, PixelLayout layout) {
  // When tjInitCompress failed, handle_ is null and every call ends here instead of reaching
  // TurboJPEG.
  if (handle_ == nullptr) return base::makeError("jpeg: cannot create compressor");
  // Writing rx > fullW - rw rather than rx + rw > fullW keeps the test free of int overflow; with
  // fullW 1920 and rw 200, rx may be at most 1720.
  if (fullW <= 0 || fullH <= 0 || rw <= 0 || rh <= 0 || rx < 0 || ry < 0 || rx > fullW - rw ||
      ry > fullH - rh) {
    return base::errorf("jpeg: region {}x{}+{}+{} outside picture {}x{}", rw, rh, rx, ry, fullW, fullH);
  }
  const std::size_t pitch = static_cast<std::size_t>(fullW) * 4;
  const std::size_t first = static_cast<std::size_t>(ry) * pitch + static_cast<std::size_t>(rx) * 4;
  // The buffer must reach only the end of the rectangle's last row; e.g. a 100x50 picture with a
  // 10x10 rectangle at (5,5): pitch 400, first 2020, needed 2020 + 9*400 + 40 = 5660.
  const std::size_t needed = first + static_cast<std::size_t>(rh - 1) * pitch + static_cast<std::size_t>(rw) * 4;
  if (pixels.size() < needed) {
    return base::errorf("jpeg: buffer of {} bytes too small for {}x{} picture", pixels.size(), fullW, fullH);
  }
  quality = std::clamp(quality, 1, 100);

  // Encode into a scratch buffer kept for the worst case at this size (no
  // allocation per picture), then hand out just the bytes written.
  const unsigned long worst = tjBufSize(rw, rh, TJSAMP_420);
  // The buffer only grows, so a smaller rectangle reuses the space of a larger earlier one.
  if (scratch_.size() < worst) scratch_.resize(worst);
  unsigned char* dst = scratch_.data();
  unsigned long size = scratch_.size();
  const int format = layout == PixelLayout::BGRX ? TJPF_BGRX : TJPF_RGBX;
  // With TJFLAG_NOREALLOC TurboJPEG writes into dst within size bytes instead of allocating, and
  // on success size holds the bytes written.
  if (tjCompress2(handle_, pixels.data() + first, rw, static_cast<int>(pitch), rh, format, &dst, &size, TJSAMP_420,
                  quality, TJFLAG_NOREALLOC) != 0) {
    return base::errorf("jpeg: {}", tjGetErrorStr2(handle_));
  }
  return std::vector<std::uint8_t>(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(size));
}

}  // namespace norvane::codec
