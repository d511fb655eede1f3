// The H.264 encoder facade. This platform ships neither an H.264 encoder nor
// an image resampler, so creating a stream encoder always fails with fixed
// texts and the streaming task falls back to JPEG. The types keep the
// contract an encoder must meet should one be supplied.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/result.h"

namespace norvane::codec {

struct StreamEncoderConfig {
  int SrcWidth = 0;      // captured size
  int SrcHeight = 0;
  int TargetWidth = 0;   // wanted maximum output size, 0 = no limit
  int TargetHeight = 0;
  int Bitrate = 0;       // bits per second
  int FPS = 0;
  int GOPSize = 0;
  int Quality = 0;
};

// Takes one blue-first, 4-byte-per-pixel frame of the configured size and
// returns one H.264 access unit in Annex-B form (start-code-prefixed NAL
// units; a keyframe carries SPS and PPS), possibly empty. Produces a keyframe
// when `forceKeyframe` is set.
class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;
  virtual void Close() = 0;
  virtual base::Result<std::vector<std::uint8_t>> EncodeBGRA(std::span<const std::uint8_t> pixels,
                                                             bool forceKeyframe) = 0;
};

// An image scaler; none can be created on this platform.
class Resampler {
 public:
  virtual ~Resampler() = default;
  virtual void Close() = 0;
};

class H264StreamEncoder {
 public:
  H264StreamEncoder(StreamEncoderConfig cfg, int encW, int encH, bool needsResample,
                    std::unique_ptr<VideoEncoder> encoder, std::unique_ptr<Resampler> resampler = nullptr);
  ~H264StreamEncoder();
  H264StreamEncoder(const H264StreamEncoder&) = delete;
  H264StreamEncoder& operator=(const H264StreamEncoder&) = delete;

  base::Result<std::vector<std::uint8_t>> EncodeFrame(std::span<const std::uint8_t> pixels, bool forceKeyframe);
  // Closes and drops the inner encoder and the resampler; harmless twice.
  void Close();

  int encW() const { return encW_; }
  int encH() const { return encH_; }
  const StreamEncoderConfig& cfg() const { return cfg_; }

 private:
  std::unique_ptr<Resampler> resampler_;
  std::unique_ptr<VideoEncoder> encoder_;
  StreamEncoderConfig cfg_;
  int encW_;
  int encH_;
  bool needsResample_;
};

base::Result<std::unique_ptr<H264StreamEncoder>> NewH264StreamEncoder(const StreamEncoderConfig& cfg);

}  // namespace norvane::codec
