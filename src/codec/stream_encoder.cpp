/*
 * Builds the H.264 stream encoder. NewH264StreamEncoder checks the source size and, when a smaller
 * target is set, works out a scaled-down even output size. It creates a resampler only if scaling
 * is needed, then tries OpenH264 and falls back to MFT. Here each of these creators returns an
 * error. So the factory fails with the resampler error when scaling is wanted, and otherwise with
 * both encoder errors. H264StreamEncoder owns whatever encoder and resampler it is given.
 * EncodeFrame hands frames straight to the encoder, and Close, which the destructor also calls,
 * closes and drops both.
 */
#include "codec/stream_encoder.h"

#include <algorithm>

#include "base/log.h"

namespace norvane::codec {

namespace {

// The encoders and the resampler that other platforms use; none exists here.
base::Result<std::unique_ptr<Resampler>> newResampler() {
  return base::makeError("WIC resampler not available on Linux");
}
base::Result<std::unique_ptr<VideoEncoder>> newOpenH264Encoder() {
  return base::makeError("OpenH264 encoder not available on Linux");
}
base::Result<std::unique_ptr<VideoEncoder>> newMFTEncoder() {
  return base::makeError("MFT H.264 encoder not available on Linux");
}

// One side of the output: the integer part of src x s with its lowest bit
// cleared, at least 2.
int scaledSide(int src, double s) {
  // Masking with ~1 makes the side even by truncation; e.g. 1366 x 0.5 = 683 becomes 682.
  int v = static_cast<int>(src * s) & ~1;
  // A very small scale still yields a 2-pixel side rather than 0.
  return std::max(v, 2);
}

}  // namespace

H264StreamEncoder::H264StreamEncoder(StreamEncoderConfig cfg, int encW, int encH, bool needsResample,
                                     std::unique_ptr<VideoEncoder> encoder, std::unique_ptr<Resampler> resampler)
    : resampler_(std::move(resampler)),
      encoder_(std::move(encoder)),
      cfg_(cfg),
      encW_(encW),
      encH_(encH),
      needsResample_(needsResample) {}

H264StreamEncoder::~H264StreamEncoder() { Close(); }

base::Result<std::vector<std::uint8_t>> H264StreamEncoder::EncodeFrame(std::span<const std::uint8_t> pixels,
                                                                       bool forceKeyframe) {
  // When scaling was chosen at creation, every frame fails here before the encoder sees it, since
  // no resampler path exists.
  if (needsResample_) return base::wrapError("WIC resample", "WIC not available on Linux");
  // After Close the encoder is null, so later frames return this error instead of dereferencing
  // it.
  if (!encoder_) return base::makeError("encoder closed");
  return encoder_->EncodeBGRA(pixels, forceKeyframe);
}

void H264StreamEncoder::Close() {
  // The encoder is closed before the resampler, and each is reset after closing, so a second
  // Close, including the one in the destructor, does nothing.
  if (encoder_) {
    encoder_->Close();
    encoder_.reset();
  }
  if (resampler_) {
    resampler_->Close();
    resampler_.reset();
  }
}

base::Result<std::unique_ptr<H264StreamEncoder>> NewH264StreamEncoder(const StreamEncoderConfig& cfg) {
  if (cfg.SrcWidth < 1 || cfg.SrcHeight < 1) {
    return base::errorf("invalid source dimensions {}x{}", cfg.SrcWidth, cfg.SrcHeight);
  }
  int encW = cfg.SrcWidth;
  int encH = cfg.SrcHeight;
  bool needsResample = false;
  // Scaling happens only when both target sides are set and at least one is smaller than the
  // source; a target that is equal or larger keeps the source size.
  if (cfg.TargetWidth > 0 && cfg.TargetHeight > 0 &&
      (cfg.TargetWidth < cfg.SrcWidth || cfg.TargetHeight < cfg.SrcHeight)) {
    // The smaller ratio keeps the aspect and fits both limits; e.g. source 1920x1080 with target
    // 960x1080 gives ratios 0.5 and 1.0, so s = 0.5 and the output is 960x540.
    const double s = std::min(static_cast<double>(cfg.TargetWidth) / cfg.SrcWidth,
                              static_cast<double>(cfg.TargetHeight) / cfg.SrcHeight);
    encW = scaledSide(cfg.SrcWidth, s);
    encH = scaledSide(cfg.SrcHeight, s);
    needsResample = true;
  }
  std::unique_ptr<Resampler> resampler;
  if (needsResample) {
    auto created = newResampler();
    // A resampler failure ends creation before any encoder is tried.
    if (!created) return base::wrapError("WIC resampler init", created.error());
    resampler = std::move(created.value());
  }
  auto openh264 = newOpenH264Encoder();
  if (openh264) {
    return std::make_unique<H264StreamEncoder>(cfg, encW, encH, needsResample, std::move(openh264.value()),
                                               std::move(resampler));
  }
  // The OpenH264 error is logged and kept so that both texts can go into the final error.
  base::logf("H264Stream: OpenH264 not available ({}), trying MFT fallback", openh264.error());
  auto mft = newMFTEncoder();
  if (mft) {
    return std::make_unique<H264StreamEncoder>(cfg, encW, encH, needsResample, std::move(mft.value()),
                                               std::move(resampler));
  }
  return base::errorf("OpenH264 failed ({}) and MFT failed ({})", openh264.error(), mft.error());
}

}  // namespace norvane::codec
