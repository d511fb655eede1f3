// Picture helpers that need no X server: the black-screen test, the cursor
// marker, the size arithmetic, the encoder facade, the JPEG encoder and the
// capture method labels.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <vector>

#include "capture/black.h"
#include "capture/capture.h"
#include "capture/cursor_marker.h"
#include "codec/jpeg.h"
#include "codec/stream_encoder.h"
#include "scale/scale.h"
#include "support/log_capture.h"

namespace norvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The cast to size_t comes before the multiply, and all four bytes of each pixel, including the
// fourth, are set to v.
Bytes filled(int w, int h, std::uint8_t v) { return Bytes(static_cast<std::size_t>(w) * h * 4, v); }

// Only the first three bytes are written, and the fourth keeps whatever filled gave it.
void setPixel(Bytes& p, int w, int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const std::size_t at = (static_cast<std::size_t>(y) * w + x) * 4;
  p[at] = r;
  p[at + 1] = g;
  p[at + 2] = b;
}

TEST(IsMostlyBlack, SampledThresholds) {
  // 1920 x 1080 is sampled at 120 x 68 = 8160 points: 8 lit samples (0.00098)
  // still count as black, 9 do not.
  for (int lit : {0, 8, 9}) {
    Bytes p = filled(1920, 1080, 8);  // (8, 8, 8) is black
    // Points x = 16 i, y = 16 * 67 = 1072 lie on the sampling grid, where 1072 is its last row.
    // Value 9 is one step above the black level 8.
    for (int i = 0; i < lit; ++i) setPixel(p, 1920, 16 * i, 16 * 67, 9, 0, 0);
    EXPECT_EQ(capture::isMostlyBlack(p, 1920, 1080), lit <= 8) << lit << " lit samples";
  }
  // Pixels between the sample points are not looked at.
  Bytes p = filled(1920, 1080, 0);
  // Starting at x = 1 keeps every lit pixel off the sample columns 0, 16, 32 and so on.
  for (int x = 1; x < 1920; x += 16) setPixel(p, 1920, x, 0, 255, 255, 255);
  EXPECT_TRUE(capture::isMostlyBlack(p, 1920, 1080));
  // Any of the first three bytes counts, whatever the byte order.
  for (int channel = 0; channel < 3; ++channel) {
    Bytes q = filled(16, 16, 0);
    // A 16 x 16 picture yields a single sample at (0, 0), so lighting one byte of it makes all
    // samples lit.
    q[static_cast<std::size_t>(channel)] = 200;
    EXPECT_FALSE(capture::isMostlyBlack(q, 16, 16)) << "channel " << channel;
  }
  // An empty buffer, a zero width and a negative height all count as black, even when the bytes
  // are 255.
  EXPECT_TRUE(capture::isMostlyBlack({}, 10, 10));
  EXPECT_TRUE(capture::isMostlyBlack(filled(4, 4, 255), 0, 4));
  EXPECT_TRUE(capture::isMostlyBlack(filled(4, 4, 255), 4, -1));
  // A buffer shorter than the size claims: samples beyond it are skipped, none is read.
  Bytes shortBuf(2, 255);
  EXPECT_TRUE(capture::isMostlyBlack(shortBuf, 100, 100));
}

// Which pixels the marker changed, as (x, y, value of byte 0).
std::vector<std::tuple<int, int, int>> changed(const Bytes& before, const Bytes& after, int w) {
  std::vector<std::tuple<int, int, int>> out;
  for (std::size_t i = 0; i < before.size(); i += 4) {
    // Pixels are compared four bytes at a time, and unchanged pixels are skipped.
    if (std::equal(before.begin() + static_cast<long>(i), before.begin() + static_cast<long>(i) + 4,
                   after.begin() + static_cast<long>(i))) {
      continue;
    }
    const int px = static_cast<int>(i / 4);
    out.emplace_back(px % w, px / w, after[i]);
    // Each changed pixel must be grey, with its three colour bytes equal, and must have 255 in
    // byte 3.
    EXPECT_EQ(after[i], after[i + 1]);
    EXPECT_EQ(after[i], after[i + 2]);
    EXPECT_EQ(after[i + 3], 255);
  }
  return out;
}

TEST(CursorMarker, TopLeftCornerDrawsOnlyWhatIsInside) {
  const int w = 20;
  const int h = 20;
  const Bytes before = filled(w, h, 100);
  Bytes after = before;
  // The white square starts at the cursor and spans 8 pixels right and down, with a one-pixel
  // black border around it. At (0, 0) the border's left column and top row lie outside the
  // picture.
  capture::drawCursorMarker(after, w, h, 0, 0);
  const auto diff = changed(before, after, w);
  // 8 x 8 white, plus the border's right column and bottom row (9 + 9 - 1).
  EXPECT_EQ(diff.size(), 64u + 17u);
  for (auto [x, y, v] : diff) {
    EXPECT_LE(x, 8);
    EXPECT_LE(y, 8);
    // Byte 0 is 255 inside the square and 0 on the border.
    EXPECT_EQ(v, (x <= 7 && y <= 7) ? 255 : 0) << x << "," << y;
  }
}

TEST(CursorMarker, BottomRightPixelChangesFourPixels) {
  const int w = 20;
  const int h = 10;
  const Bytes before = filled(w, h, 100);
  Bytes after = before;
  // At the last pixel, clipping leaves one white pixel and three border pixels: two on row h - 2
  // and one on column w - 2.
  capture::drawCursorMarker(after, w, h, w - 1, h - 1);
  auto diff = changed(before, after, w);
  std::sort(diff.begin(), diff.end());
  const std::vector<std::tuple<int, int, int>> expected = {
      {w - 2, h - 2, 0}, {w - 2, h - 1, 0}, {w - 1, h - 2, 0}, {w - 1, h - 1, 255}};
  EXPECT_EQ(diff, expected);
}

TEST(CursorMarker, NeverWritesBeyondTheBuffer) {
  Bytes tiny(4 * 5, 100);  // claims 10 x 10 but holds 5 pixels
  // Row 0 of the claimed 10-pixel width is cut off after x = 4. The border lands at x = 1 and
  // white starts at x = 2, and nothing past byte 19 is written.
  capture::drawCursorMarker(tiny, 10, 10, 2, 0);
  EXPECT_EQ(tiny.size(), 20u);
  EXPECT_EQ(tiny[0], 100);    // x 0: outside the marker
  EXPECT_EQ(tiny[4], 0);      // x 1: border
  EXPECT_EQ(tiny[8], 255);    // x 2: white
}

TEST(Scale, FactorsAndEvenDimensions) {
  // A target width of 0 leaves the scale at 1, as does a negative source width.
  EXPECT_DOUBLE_EQ(scale::Scale(1920, 1080, 0, 720), 1.0);
  EXPECT_DOUBLE_EQ(scale::Scale(-1, 1080, 10, 10), 1.0);
  // The factor is the smaller ratio: 1000 / 1920 = 0.5208 beats 1000 / 1080 = 0.926.
  EXPECT_NEAR(scale::Scale(1920, 1080, 1000, 1000), 0.5208, 1e-4);
  struct Case {
    int sw, sh, tw, th, ew, eh;
  };
  // 1080 * 0.5208 = 562.5 comes out as 562. The odd 1 x 1 result of 3 x 3 comes out as 2 x 2. A
  // factor of about 0.99 (1900 x 1070) leaves the source size unchanged.
  const std::vector<Case> cases = {
      {1920, 1080, 1000, 1000, 1000, 562}, {3, 3, 1, 1, 2, 2},         {1920, 1080, 0, 720, 1920, 1080},
      {1920, 1080, 1280, 720, 1280, 720},  {1920, 1080, 1900, 1070, 1920, 1080},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scale::DownscaleDims(c.sw, c.sh, c.tw, c.th), std::make_pair(c.ew, c.eh))
        << c.sw << "x" << c.sh << " -> " << c.tw << "x" << c.th;
  }
}

TEST(StreamEncoder, ThisPlatformHasNoEncoder) {
  testing::LogCapture log;
  codec::StreamEncoderConfig cfg;
  cfg.SrcWidth = 0;
  cfg.SrcHeight = 1080;
  auto e = codec::NewH264StreamEncoder(cfg);
  // A zero source width is refused before any encoder is tried, and the message names both
  // dimensions.
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error(), "invalid source dimensions 0x1080");

  // A target size that differs from the source requires the resampler, whose setup is the first
  // step to fail here.
  cfg = {1920, 1080, 1280, 720, 10000000, 0, 0, 0};
  e = codec::NewH264StreamEncoder(cfg);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error(), "WIC resampler init: WIC resampler not available on Linux");

  // With no target size, OpenH264 is tried first and MFT second. The error joins both reasons, and
  // the fallback is logged.
  cfg = {1920, 1080, 0, 0, 10000000, 0, 0, 0};
  e = codec::NewH264StreamEncoder(cfg);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error(),
            "OpenH264 failed (OpenH264 encoder not available on Linux) and MFT failed (MFT H.264 encoder not "
            "available on Linux)");
  EXPECT_TRUE(log.contains(
      "H264Stream: OpenH264 not available (OpenH264 encoder not available on Linux), trying MFT fallback"));
}

// Its output is a start code, then 0x65 for key frames or 0x41 otherwise, then the pixel byte
// count cut to one byte. Close increments the caller's counter.
class CountingEncoder : public codec::VideoEncoder {
 public:
  explicit CountingEncoder(int* closes) : closes_(closes) {}
  void Close() override { ++*closes_; }
  base::Result<Bytes> EncodeBGRA(std::span<const std::uint8_t> pixels, bool key) override {
    return Bytes{0, 0, 0, 1, static_cast<std::uint8_t>(key ? 0x65 : 0x41), static_cast<std::uint8_t>(pixels.size())};
  }

 private:
  int* closes_;
};

TEST(StreamEncoder, FacadePassesFramesToASuppliedEncoder) {
  int closes = 0;
  // With resampling off, the 64-byte frame goes straight to the supplied encoder, and its bytes
  // come back unchanged.
  codec::H264StreamEncoder enc({4, 4}, 4, 4, false, std::make_unique<CountingEncoder>(&closes));
  auto unit = enc.EncodeFrame(Bytes(64, 0), true);
  ASSERT_TRUE(unit.ok());
  EXPECT_EQ(*unit, (Bytes{0, 0, 0, 1, 0x65, 64}));
  enc.Close();
  // The second Close does not reach the inner encoder, and after closing, EncodeFrame fails.
  enc.Close();
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(enc.EncodeFrame(Bytes(64, 0), false).ok());

  // With resampling on, the frame goes to the resampler first, which fails on this platform before
  // the inner encoder is reached.
  codec::H264StreamEncoder resampling({8, 8, 4, 4}, 4, 4, true, std::make_unique<CountingEncoder>(&closes));
  auto r = resampling.EncodeFrame(Bytes(256, 0), false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "WIC resample: WIC not available on Linux");
}

// Decodes a JPEG to RGB for checking.
Bytes decodeRGB(const Bytes& jpeg, int* w, int* h) {
  tjhandle d = tjInitDecompress();
  int subsamp = 0;
  int colorspace = 0;
  EXPECT_EQ(tjDecompressHeader3(d, jpeg.data(), jpeg.size(), w, h, &subsamp, &colorspace), 0);
  Bytes rgb(static_cast<std::size_t>(*w) * *h * 3);
  // A pitch of 0 asks turbojpeg for tightly packed rows of width * 3 bytes.
  EXPECT_EQ(tjDecompress2(d, jpeg.data(), jpeg.size(), rgb.data(), *w, 0, *h, TJPF_RGB, 0), 0);
  tjDestroy(d);
  return rgb;
}

TEST(JpegEncoder, EncodesBlueFirstPixelsAndRegionsInPlace) {
  // A 64 x 32 picture: left half pure red, right half pure blue, stored B, G, R, X.
  const int w = 64;
  const int h = 32;
  Bytes bgrx = filled(w, h, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &bgrx[(static_cast<std::size_t>(y) * w + x) * 4];
      // In B, G, R, X order, byte 2 is red and byte 0 is blue.
      if (x < w / 2) p[2] = 255; else p[0] = 255;
    }
  }
  codec::JpegEncoder enc;
  auto jpeg = enc.encode(bgrx, w, h);
  ASSERT_TRUE(jpeg.ok()) << jpeg.error();
  ASSERT_GT(jpeg->size(), 4u);
  // FF D8 is the JPEG start-of-image marker.
  EXPECT_EQ((*jpeg)[0], 0xFF);
  EXPECT_EQ((*jpeg)[1], 0xD8);
  int dw = 0;
  int dh = 0;
  Bytes rgb = decodeRGB(*jpeg, &dw, &dh);
  ASSERT_EQ(dw, w);
  ASSERT_EQ(dh, h);
  auto at = [&](int x, int y) { return &rgb[(static_cast<std::size_t>(y) * w + x) * 3]; };
  // The loose bounds allow for lossy compression, and the sample points sit well inside each half,
  // away from the colour edge.
  EXPECT_GT(at(8, 8)[0], 230);
  EXPECT_LT(at(8, 8)[2], 30);
  EXPECT_GT(at(56, 8)[2], 230);
  EXPECT_LT(at(56, 8)[0], 30);

  // The right half alone, read in place through the row pitch.
  auto region = enc.encodeRegion(bgrx, w, h, 32, 0, 32, 16);
  ASSERT_TRUE(region.ok());
  Bytes half = decodeRGB(*region, &dw, &dh);
  EXPECT_EQ(dw, 32);
  EXPECT_EQ(dh, 16);
  EXPECT_GT(half[2], 230);
  EXPECT_LT(half[0], 30);

  // Red-first input gives the same picture.
  Bytes rgbx = bgrx;
  // Swapping bytes 0 and 2 of each pixel turns B, G, R, X into R, G, B, X. Byte-identical output
  // shows the layout flag only changes how channels are read.
  for (std::size_t i = 0; i < rgbx.size(); i += 4) std::swap(rgbx[i], rgbx[i + 2]);
  auto same = enc.encode(rgbx, w, h, codec::kDefaultJpegQuality, codec::PixelLayout::RGBX);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(*same, *jpeg);
}

TEST(JpegEncoder, RefusesRegionsOutsideThePicture) {
  codec::JpegEncoder enc;
  const Bytes p = filled(16, 16, 50);
  // 8 + 9 = 17 runs past the 16-pixel width. The following lines cover a negative origin, a zero
  // width and a buffer of 100 bytes where 1024 are needed.
  EXPECT_FALSE(enc.encodeRegion(p, 16, 16, 8, 8, 9, 8).ok());
  EXPECT_FALSE(enc.encodeRegion(p, 16, 16, -1, 0, 4, 4).ok());
  EXPECT_FALSE(enc.encodeRegion(p, 16, 16, 0, 0, 0, 4).ok());
  EXPECT_FALSE(enc.encode(Bytes(100, 0), 16, 16).ok()) << "buffer smaller than the picture";
  // A region ending exactly on the right and bottom edges is accepted.
  EXPECT_TRUE(enc.encodeRegion(p, 16, 16, 8, 8, 8, 8).ok());
}

TEST(CaptureMethod, LabelsResolveToGdi) {
  testing::LogCapture log;
  // SetMethod only records the requested label, and EffectiveMethod reports it until an
  // InitCapture resolves one.
  capture::SetMethod("dxgi");
  EXPECT_EQ(capture::EffectiveMethod(), "dxgi") << "not resolved yet: the requested label";
  auto dxgi = capture::InitCapture("dxgi");
  ASSERT_FALSE(dxgi.ok());
  EXPECT_EQ(dxgi.error(), "DXGI capture not available: not available on Linux (using X11)");
  EXPECT_EQ(capture::EffectiveMethod(), "dxgi") << "a refused label leaves the effective one as it was";

  // The "auto" label tries DXGI, logs why it failed, then settles on GDI.
  ASSERT_TRUE(capture::InitCapture("auto").ok());
  EXPECT_EQ(capture::EffectiveMethod(), "gdi");
  EXPECT_TRUE(log.contains("capture: DXGI unavailable (not available on Linux (using X11)), falling back to GDI"));
  EXPECT_TRUE(log.contains("capture: auto selected GDI"));
  ASSERT_TRUE(capture::InitCapture("gdi").ok());
  EXPECT_EQ(capture::EffectiveMethod(), "gdi");
  // An empty label also succeeds and keeps "gdi".
  EXPECT_TRUE(capture::InitCapture("").ok());
  EXPECT_EQ(capture::EffectiveMethod(), "gdi");
  // Once resolved, a refused "dxgi" request leaves "gdi" in place.
  auto again = capture::InitCapture("dxgi");
  EXPECT_FALSE(again.ok());
  EXPECT_EQ(capture::EffectiveMethod(), "gdi");
}

TEST(CaptureMonitors, OffsetOfTheSelectedMonitor) {
  capture::SetCachedMonitors({capture::MonitorInfo{0, "X11", 1920, 1080, 0, 0, true}});
  // The index 5 is stored as given even with one cached monitor, but its offset falls back to (0,
  // 0).
  capture::SelectMonitor(5);
  EXPECT_EQ(capture::SelectedMonitor(), 5);
  EXPECT_EQ(capture::MonitorOffset(), std::make_pair(0, 0));
  capture::SetCachedMonitors({capture::MonitorInfo{0, "A", 10, 10, 0, 0, true},
                              capture::MonitorInfo{1, "B", 10, 10, 1920, 30, false}});
  capture::SelectMonitor(1);
  EXPECT_EQ(capture::MonitorOffset(), std::make_pair(1920, 30));
  // A negative index also gives (0, 0), while index 1 above gave its own offset.
  capture::SelectMonitor(-1);
  EXPECT_EQ(capture::MonitorOffset(), std::make_pair(0, 0));
  // The keys appear in the order shown, and the offsets are spelled "offset_x" and "offset_y".
  EXPECT_EQ(capture::toJson(capture::MonitorInfo{0, "X11", 1920, 1080, 0, 0, true}).dump(),
            R"({"index":0,"name":"X11","width":1920,"height":1080,"offset_x":0,"offset_y":0,"primary":true})");
}

}  // namespace
}  // namespace norvane
