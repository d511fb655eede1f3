// X protocol errors as values. Xlib's default error handler ends the
// process, which a failed request (the screen resized during a grab, a
// window gone) must never do. One process-wide handler is installed instead:
// errors on a display that is being watched are recorded for the caller;
// errors on other displays go to the handler that was installed before ours
// (GTK's, for example) or, when that was Xlib's default, are logged.
#pragma once

#include <X11/Xlib.h>

namespace norvane::capture {

// Installs the handler once; later calls do nothing.
void installX11ErrorHandler();

// Records the protocol errors of one display from construction to
// destruction. Requests inside must be finished (XSync, or a request with a
// reply) before failed() is read. Not nestable for the same display.
class X11ErrorTrap {
 public:
  explicit X11ErrorTrap(Display* display);
  ~X11ErrorTrap();
  X11ErrorTrap(const X11ErrorTrap&) = delete;
  X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

  // The error code of the first error seen, 0 if none.
  int errorCode() const;
  bool failed() const { return errorCode() != 0; }

 private:
  Display* display_;
};

}  // namespace norvane::capture
