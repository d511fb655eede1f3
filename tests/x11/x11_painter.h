// A second client of the test's X server that paints known colours on the
// root window and moves the pointer, as a desktop would.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <stdexcept>

namespace norvane::testing {

class X11Painter {
 public:
  X11Painter() : d_(XOpenDisplay(nullptr)) {
    if (d_ == nullptr) throw std::runtime_error("X11Painter: no display (run under scripts/with-xvfb)");
    root_ = DefaultRootWindow(d_);
    gc_ = XCreateGC(d_, root_, 0, nullptr);
  }
  ~X11Painter() {
    XFreeGC(d_, gc_);
    XCloseDisplay(d_);
  }
  X11Painter(const X11Painter&) = delete;
  X11Painter& operator=(const X11Painter&) = delete;

  void fill(int x, int y, int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    XSetForeground(d_, gc_, (static_cast<unsigned long>(r) << 16) | (static_cast<unsigned long>(g) << 8) | b);
    XFillRectangle(d_, root_, gc_, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XSync(d_, False);
  }

  void movePointer(int x, int y) {
    XWarpPointer(d_, None, root_, 0, 0, 0, 0, x, y);
    XSync(d_, False);
  }

 private:
  Display* d_;
  Window root_ = 0;
  GC gc_ = nullptr;
};

}  // namespace norvane::testing
