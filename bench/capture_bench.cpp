// Cost of one picture on the host: grabbing the 1920x1080 screen through
// MIT-SHM and through XGetImage, encoding it as JPEG, and its size. Paints a
// desktop-like picture first (background, windows, lines of text, a photo).
//
//   scripts/with-xvfb build/bench/capture_bench
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "capture/black.h"
#include "capture/x11_grabber.h"
#include "codec/jpeg.h"

namespace {

using Clock = std::chrono::steady_clock;
using norvane::capture::X11Grabber;

// The screen must be exactly this size: main refuses any other, and every buffer, image and encode
// below uses these constants rather than the display's reported size.
constexpr int kW = 1920;
constexpr int kH = 1080;

// Pixels are 4 bytes each in B, G, R, X order with a row stride of kW * 4, which is the layout
// paint hands to XCreateImage and the encoder is told to read.
struct Canvas {
  std::vector<std::uint8_t> px = std::vector<std::uint8_t>(static_cast<std::size_t>(kW) * kH * 4);
  void set(int x, int y, int r, int g, int b) {
    // Out-of-range points are dropped, so rect and the window borders at w.x - 1 may cross the
    // screen edge without writing outside the vector.
    if (x < 0 || y < 0 || x >= kW || y >= kH) return;
    std::uint8_t* p = &px[(static_cast<std::size_t>(y) * kW + x) * 4];
    p[0] = static_cast<std::uint8_t>(b);
    p[1] = static_cast<std::uint8_t>(g);
    // The fourth byte is never written and keeps the zero the vector was filled with.
    p[2] = static_cast<std::uint8_t>(r);
  }
  // rect has no clipping of its own and relies on set for each pixel.
  void rect(int x0, int y0, int w, int h, int r, int g, int b) {
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) set(x, y, r, g, b);
  }
};

// A desktop: gradient wallpaper, a task bar, three windows with title bars,
// lines of glyph-like text, and one window showing a photo-like picture.
Canvas desktop() {
  Canvas c;
  // Integer arithmetic keeps each channel in a narrow band: the top-left pixel gets (30, 60, 110),
  // and the bottom-right gets r = 30 + 1919*40/1920 = 69, g = 60 + 1079*60/1080 = 119, b = 110 +
  // 2998*50/3000 = 159.
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) c.set(x, y, 30 + x * 40 / kW, 60 + y * 60 / kH, 110 + (x + y) * 50 / (kW + kH));
  c.rect(0, kH - 40, kW, 40, 40, 40, 48);
  // A fixed seed paints the same text and noise on every run, so JPEG sizes and times compare
  // between runs.
  std::mt19937 rng(7);
  struct Win {
    int x, y, w, h;
  };
  // The windows overlap, and later entries are painted over earlier ones.
  const Win wins[] = {{80, 60, 900, 700}, {700, 200, 1000, 650}, {1200, 80, 650, 500}};
  for (int i = 0; i < 3; ++i) {
    const Win& w = wins[i];
    // The grey border is one pixel wider on each side; the 32-pixel title bar and the white body
    // are drawn over its inside.
    c.rect(w.x - 1, w.y - 1, w.w + 2, w.h + 2, 90, 90, 90);
    c.rect(w.x, w.y, w.w, 32, 225, 228, 235);
    c.rect(w.x, w.y + 32, w.w, w.h - 32, 255, 255, 255);
    if (i == 2) {
      // Photo: smooth colour fields with fine noise.
      for (int y = w.y + 40; y < w.y + w.h - 8; ++y)
        for (int x = w.x + 8; x < w.x + w.w - 8; ++x) {
          const double u = (x - w.x) / 80.0;
          const double v = (y - w.y) / 60.0;
          // n is 0..23; the channels then stay within 0..255: red reaches at most 120 + 90 + 11 =
          // 221 and at least 30.
          const int n = static_cast<int>(rng() % 24);
          c.set(x, y, static_cast<int>(120 + 90 * std::sin(u) * std::cos(v)) + n / 2,
                static_cast<int>(110 + 70 * std::cos(u * 0.7 + v)) + n / 3, static_cast<int>(90 + 60 * std::sin(v * 1.3)) + n);
        }
      // The photo window gets no text.
      continue;
    }
    // Text: rows of 7x11 "glyphs" made of random strokes, words of 2-9.
    for (int row = w.y + 48; row < w.y + w.h - 16; row += 18) {
      int x = w.x + 12;
      while (x < w.x + w.w - 80) {
        const int letters = 2 + static_cast<int>(rng() % 8);
        // Each letter takes 8 pixels, 6 for the glyph and 2 of gap.
        for (int l = 0; l < letters; ++l, x += 8) {
          const unsigned glyph = rng();
          for (int gy = 0; gy < 11; ++gy)
            for (int gx = 0; gx < 6; ++gx)
              if ((glyph >> ((gx + gy * 3) % 31)) & 1 && (gx == 0 || gy % 5 == 0 || gx == 5)) c.set(x + gx, row + gy, 30, 30, 35);
        }
        // An extra 8 pixels separate words.
        x += 8;
      }
    }
  }
  return c;
}

void paint(Display* d, Canvas& c) {
  const int screen = DefaultScreen(d);
  // The XImage borrows the canvas's vector without copying it, with 32-bit pad and kW * 4 bytes
  // per line.
  XImage* image = XCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)), ZPixmap,
                               0, reinterpret_cast<char*>(c.px.data()), kW, kH, 32, kW * 4);
  XPutImage(d, DefaultRootWindow(d), DefaultGC(d, screen), image, 0, 0, 0, 0, kW, kH);
  // XSync waits until the server has drawn the picture, so grabs taken afterwards see it.
  XSync(d, False);
  // data is cleared first because XDestroyImage frees a non-null data pointer, and this buffer
  // belongs to the vector.
  image->data = nullptr;
  XDestroyImage(image);
}

// Times all n calls together and returns the mean, so one slow call is spread over the rest.
template <typename F>
double msPer(int n, F&& f) {
  const auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) f();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / n;
}

}  // namespace

int main() {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "capture_bench: no X display; run it as: scripts/with-xvfb build/bench/capture_bench\n");
    return 1;
  }
  if (DisplayWidth(d, DefaultScreen(d)) != kW || DisplayHeight(d, DefaultScreen(d)) != kH) {
    std::fprintf(stderr, "capture_bench: needs a %dx%d screen\n", kW, kH);
    return 1;
  }
  Canvas c = desktop();
  paint(d, c);

  auto shm = X11Grabber::open(X11Grabber::Transport::automatic);
  auto plain = X11Grabber::open(X11Grabber::Transport::getImage);
  if (!shm || !plain) {
    std::fprintf(stderr, "capture_bench: cannot open the display for grabbing\n");
    return 1;
  }
  std::vector<std::uint8_t> pixels;
  bool ok = true;
  (void)(*shm)->grab(pixels);  // attaches the segment
  // Once ok is false, later iterations skip the grab; the !ok check below then discards both
  // timings.
  const double shmMs = msPer(60, [&] { ok = ok && (*shm)->grab(pixels).ok(); });
  // The buffer is shared, so the JPEG and black-check figures below use the last XGetImage
  // picture.
  const double getImageMs = msPer(20, [&] { ok = ok && (*plain)->grab(pixels).ok(); });
  if (!ok) {
    std::fprintf(stderr, "capture_bench: a grab failed\n");
    return 1;
  }
  std::printf("screen %dx%d, %s\n", kW, kH, (*shm)->usesShm() ? "MIT-SHM available" : "no MIT-SHM");
  std::printf("grab, MIT-SHM:             %7.2f ms per picture\n", shmMs);
  std::printf("grab, XGetImage:           %7.2f ms per picture\n", getImageMs);
  std::printf("isMostlyBlack:             %7.3f ms per picture\n",
              msPer(200, [&] { volatile bool b = norvane::capture::isMostlyBlack(pixels, kW, kH); (void)b; }));

  norvane::codec::JpegEncoder encoder;
  for (int quality : {85, 70, 50}) {
    std::size_t bytes = 0;
    const double ms = msPer(30, [&] {
      auto jpeg = encoder.encode(pixels, kW, kH, quality);
      bytes = jpeg ? jpeg->size() : 0;
    });
    // The chunk count is a ceiling division by 16369: 100000 bytes gives (100000 + 16368) / 16369
    // = 7.
    std::printf("JPEG q%-3d BGRX encode:     %7.2f ms per picture, %zu bytes (%zu chunks of 16 KiB)\n", quality,
                ms, bytes, (bytes + 16368) / 16369);
  }
  XCloseDisplay(d);
  return 0;
}
