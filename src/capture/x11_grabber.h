// One connection to the X server that grabs the whole root window of the
// default screen. Through MIT-SHM when the server offers it (the server
// writes into a shared segment attached once: about ten times faster than
// XGetImage at 1920x1080), else through XGetImage; the pixels are the same.
// Not thread-safe: the owner serialises its use.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/result.h"

namespace norvane::capture {

struct ScreenSizeWH {
  int width = 0;
  int height = 0;
};

struct PointerPosition {
  int x = 0;
  int y = 0;
  unsigned int mask = 0;
};

class X11Grabber {
 public:
  enum class Transport {
    automatic,  // MIT-SHM when available, XGetImage otherwise
    getImage,   // always XGetImage
  };

  // Opens the display named by DISPLAY.
  static base::Result<std::unique_ptr<X11Grabber>> open(Transport transport = Transport::automatic);
  ~X11Grabber();
  X11Grabber(const X11Grabber&) = delete;
  X11Grabber& operator=(const X11Grabber&) = delete;

  // The root window's current size, after taking in the screen changes the
  // server has reported so far (no round trip).
  ScreenSizeWH screenSize();

  // Grabs the whole root window into `out`: width x height pixels of B, G,
  // R, X bytes, rows without padding. `out` is resized to fit (its capacity
  // is kept). A resolution change that races the grab is noticed and the grab
  // made once more at the new size.
  base::Result<ScreenSizeWH> grab(std::vector<std::uint8_t>& out);

  std::optional<PointerPosition> queryPointer();

  // Whether grabs go (or will go) through MIT-SHM.
  bool usesShm() const { return shmAvailable_; }

 private:
  struct ShmImage;
  X11Grabber() = default;
  void takeEvents();
  base::Result<ScreenSizeWH> grabOnce(std::vector<std::uint8_t>& out);
  bool makeShmImage(int width, int height);
  void dropShmImage();

  void* display_ = nullptr;  // Display*
  int screen_ = 0;
  unsigned long root_ = 0;  // Window
  int randrEventBase_ = -1;
  bool shmAvailable_ = false;
  std::unique_ptr<ShmImage> shm_;
};

}  // namespace norvane::capture
