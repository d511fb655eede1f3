#include "capture/x11_grabber.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>

#include "base/log.h"
#include "capture/x11_errors.h"

namespace norvane::capture {

struct X11Grabber::ShmImage {
  XImage* image = nullptr;
  XShmSegmentInfo info{};
  int width = 0;
  int height = 0;
};

namespace {

Display* dpy(void* d) { return static_cast<Display*>(d); }

// The grab copies 4-byte little-endian pixels as they are; anything else
// (16-bit screens, big-endian servers) is refused rather than misread.
base::Result<void> checkFormat(const XImage* image) {
  if (image->bits_per_pixel != 32 || image->byte_order != LSBFirst) {
    return base::errorf("unsupported screen format: {} bits per pixel{}", image->bits_per_pixel,
                        image->byte_order != LSBFirst ? ", most significant byte first" : "");
  }
  return {};
}

void copyRows(const XImage* image, int width, int height, std::vector<std::uint8_t>& out) {
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  out.resize(row * static_cast<std::size_t>(height));
  const auto* src = reinterpret_cast<const std::uint8_t*>(image->data);
  const auto stride = static_cast<std::size_t>(image->bytes_per_line);
  if (stride == row) {
    std::memcpy(out.data(), src, out.size());
    return;
  }
  for (int y = 0; y < height; ++y) {
    std::memcpy(out.data() + static_cast<std::size_t>(y) * row, src + static_cast<std::size_t>(y) * stride, row);
  }
}

}  // namespace

base::Result<std::unique_ptr<X11Grabber>> X11Grabber::open(Transport transport) {
  installX11ErrorHandler();
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return base::makeError("cannot open X11 display");
  std::unique_ptr<X11Grabber> g(new X11Grabber());
  g->display_ = d;
  g->screen_ = DefaultScreen(d);
  g->root_ = RootWindow(d, g->screen_);
  int errorBase = 0;
  if (XRRQueryExtension(d, &g->randrEventBase_, &errorBase)) {
    XRRSelectInput(d, g->root_, RRScreenChangeNotifyMask);
  } else {
    g->randrEventBase_ = -1;
  }
  g->shmAvailable_ = transport == Transport::automatic && XShmQueryExtension(d);
  return g;
}

X11Grabber::~X11Grabber() {
  dropShmImage();
  if (display_ != nullptr) XCloseDisplay(dpy(display_));
}

void X11Grabber::takeEvents() {
  Display* d = dpy(display_);
  while (XPending(d) > 0) {
    XEvent event;
    XNextEvent(d, &event);
    // Keeps DisplayWidth/DisplayHeight current across resolution changes.
    if (randrEventBase_ >= 0) XRRUpdateConfiguration(&event);
  }
}

ScreenSizeWH X11Grabber::screenSize() {
  takeEvents();
  Display* d = dpy(display_);
  return {DisplayWidth(d, screen_), DisplayHeight(d, screen_)};
}

bool X11Grabber::makeShmImage(int width, int height) {
  Display* d = dpy(display_);
  auto s = std::make_unique<ShmImage>();
  s->image = XShmCreateImage(d, DefaultVisual(d, screen_), static_cast<unsigned>(DefaultDepth(d, screen_)), ZPixmap,
                             nullptr, &s->info, static_cast<unsigned>(width), static_cast<unsigned>(height));
  if (s->image == nullptr) return false;
  if (!checkFormat(s->image)) {
    XDestroyImage(s->image);
    return false;
  }
  const auto bytes = static_cast<std::size_t>(s->image->bytes_per_line) * static_cast<std::size_t>(height);
  s->info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (s->info.shmid < 0) {
    XDestroyImage(s->image);
    return false;
  }
  void* addr = shmat(s->info.shmid, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    shmctl(s->info.shmid, IPC_RMID, nullptr);
    XDestroyImage(s->image);
    return false;
  }
  s->info.shmaddr = s->image->data = static_cast<char*>(addr);
  s->info.readOnly = False;
  bool attached = false;
  {
    X11ErrorTrap trap(d);
    attached = XShmAttach(d, &s->info) != 0;
    XSync(d, False);
    attached = attached && !trap.failed();
  }
  // Marked for removal now: the kernel frees it once both sides detach, even
  // if this process dies.
  shmctl(s->info.shmid, IPC_RMID, nullptr);
  if (!attached) {
    s->image->data = nullptr;
    XDestroyImage(s->image);
    shmdt(addr);
    return false;
  }
  s->width = width;
  s->height = height;
  shm_ = std::move(s);
  return true;
}

void X11Grabber::dropShmImage() {
  if (!shm_) return;
  Display* d = dpy(display_);
  {
    X11ErrorTrap trap(d);
    XShmDetach(d, &shm_->info);
    XSync(d, False);
  }
  shm_->image->data = nullptr;  // the segment is not XDestroyImage's to free
  XDestroyImage(shm_->image);
  shmdt(shm_->info.shmaddr);
  shm_.reset();
}

base::Result<ScreenSizeWH> X11Grabber::grabOnce(std::vector<std::uint8_t>& out) {
  Display* d = dpy(display_);
  const ScreenSizeWH size = screenSize();
  if (size.width <= 0 || size.height <= 0) return base::makeError("invalid screen dimensions");

  if (shmAvailable_) {
    if (!shm_ || shm_->width != size.width || shm_->height != size.height) {
      dropShmImage();
      if (!makeShmImage(size.width, size.height)) {
        // Local servers offer MIT-SHM but may still refuse the segment (a
        // server in another container, say): XGetImage from now on.
        shmAvailable_ = false;
        base::logLine("capture: MIT-SHM segment refused, using XGetImage");
      }
    }
  }
  if (shm_) {
    X11ErrorTrap trap(d);
    const bool ok = XShmGetImage(d, root_, shm_->image, 0, 0, AllPlanes) != 0;
    if (!ok || trap.failed()) return base::makeError("XGetImage failed");
    copyRows(shm_->image, size.width, size.height, out);
    return size;
  }

  XImage* image = nullptr;
  {
    X11ErrorTrap trap(d);
    image = XGetImage(d, root_, 0, 0, static_cast<unsigned>(size.width), static_cast<unsigned>(size.height),
                      AllPlanes, ZPixmap);
    if (image != nullptr && trap.failed()) {
      XDestroyImage(image);
      image = nullptr;
    }
  }
  if (image == nullptr) return base::makeError("XGetImage failed");
  auto format = checkFormat(image);
  if (!format) {
    XDestroyImage(image);
    return base::Error{format.error()};
  }
  copyRows(image, size.width, size.height, out);
  XDestroyImage(image);
  return size;
}

base::Result<ScreenSizeWH> X11Grabber::grab(std::vector<std::uint8_t>& out) {
  const ScreenSizeWH before = screenSize();
  auto grabbed = grabOnce(out);
  if (grabbed) return grabbed;
  // A grab outside the root window fails when the screen shrank after the
  // size was read; the change notice is in by now (it precedes the error).
  const ScreenSizeWH after = screenSize();
  if (after.width == before.width && after.height == before.height) return grabbed;
  base::logf("capture: screen changed to {}x{} during a grab, grabbing again", after.width, after.height);
  return grabOnce(out);
}

std::optional<PointerPosition> X11Grabber::queryPointer() {
  Display* d = dpy(display_);
  Window rootReturn = 0;
  Window child = 0;
  int rootX = 0;
  int rootY = 0;
  int winX = 0;
  int winY = 0;
  unsigned int mask = 0;
  X11ErrorTrap trap(d);
  if (!XQueryPointer(d, root_, &rootReturn, &child, &rootX, &rootY, &winX, &winY, &mask) || trap.failed()) {
    return std::nullopt;
  }
  return PointerPosition{rootX, rootY, mask};
}

}  // namespace norvane::capture
