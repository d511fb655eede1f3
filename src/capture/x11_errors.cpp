#include "capture/x11_errors.h"

#include <atomic>
#include <map>
#include <mutex>

#include "base/log.h"

namespace norvane::capture {

namespace {

std::mutex trapMu;
std::map<Display*, int>* trapped = nullptr;  // guarded by trapMu; never freed (used by a process-wide handler)
std::atomic<XErrorHandler> previousHandler{nullptr};

int onX11Error(Display* display, XErrorEvent* event) {
  {
    std::lock_guard lock(trapMu);
    if (trapped != nullptr) {
      auto it = trapped->find(display);
      if (it != trapped->end()) {
        if (it->second == 0) it->second = event->error_code;
        return 0;
      }
    }
  }
  if (XErrorHandler previous = previousHandler.load(); previous != nullptr) return previous(display, event);
  char text[256] = {};
  XGetErrorText(display, event->error_code, text, sizeof text);
  base::logf("X11 error: {} (request {}.{})", text, event->request_code, event->minor_code);
  return 0;
}

}  // namespace

void installX11ErrorHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    {
      std::lock_guard lock(trapMu);
      trapped = new std::map<Display*, int>();
    }
    // Setting a null handler restores Xlib's default and returns the one
    // before it; a second such call returns the default itself. A previous
    // handler that is the default is not chained to, as it exits.
    XErrorHandler current = XSetErrorHandler(nullptr);
    XErrorHandler xlibDefault = XSetErrorHandler(nullptr);
    previousHandler = current == xlibDefault ? nullptr : current;
    XSetErrorHandler(onX11Error);
  });
}

namespace {

// A toolkit that opens its display later (GTK) installs its own handler over
// ours and ignores errors on displays it did not open; a trap needs ours in
// place, so it is put back on top, chained to the newcomer.
void ensureOnTop() {
  XErrorHandler current = XSetErrorHandler(onX11Error);
  if (current != onX11Error && current != nullptr) previousHandler = current;
}

}  // namespace

X11ErrorTrap::X11ErrorTrap(Display* display) : display_(display) {
  installX11ErrorHandler();
  ensureOnTop();
  std::lock_guard lock(trapMu);
  (*trapped)[display_] = 0;
}

X11ErrorTrap::~X11ErrorTrap() {
  std::lock_guard lock(trapMu);
  trapped->erase(display_);
}

int X11ErrorTrap::errorCode() const {
  std::lock_guard lock(trapMu);
  auto it = trapped->find(display_);
  return it == trapped->end() ? 0 : it->second;
}

}  // namespace norvane::capture
