#include "capture/capture.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "base/log.h"
#include "capture/cursor_marker.h"
#include "capture/x11_grabber.h"

namespace norvane::capture {

namespace {

constexpr const char* kDisplayError = "cannot open X11 display (XDG_SESSION_TYPE=wayland or no DISPLAY?)";
constexpr const char* kNoDxgi = "not available on Linux (using X11)";

std::once_flag x11DisplayOnce;
std::unique_ptr<X11Grabber> x11Display;  // set once under x11DisplayOnce; used under x11Mu
std::string x11InitErr;                  // set once under x11DisplayOnce
int x11Width = 0;                        // root size at opening, for the log line
int x11Height = 0;

std::mutex x11Mu;                     // serialises every request on x11Display
std::vector<std::uint8_t> x11RawBuf;  // guarded by x11Mu; CapturePixelsRaw's buffer
// The last size seen under x11Mu, for ScreenSize while a grab holds the lock.
std::atomic<int> lastWidth{0};
std::atomic<int> lastHeight{0};

std::mutex initMu;  // guards the method fields, selectedMonitor and cachedMonitors
CaptureMethod requestedMethod;
CaptureMethod selectedMethod;
bool inited = false;
int selectedMonitor = -1;
std::vector<MonitorInfo> cachedMonitors;

std::atomic<bool> cursorCompositeEnabled{false};

// True when the display is open; the opening is tried once per process.
bool ensureX11Display() {
  std::call_once(x11DisplayOnce, [] {
    auto opened = X11Grabber::open();
    if (!opened) {
      x11InitErr = kDisplayError;
      return;
    }
    x11Display = std::move(opened.value());
    std::lock_guard lock(x11Mu);
    const ScreenSizeWH size = x11Display->screenSize();
    x11Width = size.width;
    x11Height = size.height;
    lastWidth = size.width;
    lastHeight = size.height;
    base::logf("capture: X11 display opened: {}x{}", x11Width, x11Height);
    base::logLine(x11Display->usesShm() ? "capture: grabbing through MIT-SHM"
                                        : "capture: MIT-SHM unavailable, grabbing with XGetImage");
  });
  return x11Display != nullptr;
}

void ensureInit() {
  std::lock_guard lock(initMu);
  if (inited) return;
  auto resolved = InitCapture(requestedMethod);
  if (!resolved) {
    base::logf("capture: lazy init failed: {}, falling back to GDI", resolved.error());
    selectedMethod = "gdi";
    inited = true;
  }
}

// Steps common to both layouts, with x11Mu held: grab into `out`, then draw
// the marker when it is on.
base::Result<ScreenSizeWH> grabLocked(std::vector<std::uint8_t>& out) {
  auto grabbed = x11Display->grab(out);
  const ScreenSizeWH size = x11Display->screenSize();
  lastWidth = size.width;
  lastHeight = size.height;
  if (!grabbed) return grabbed;
  if (cursorCompositeEnabled.load()) {
    if (auto pointer = x11Display->queryPointer()) {
      drawCursorMarker(out, grabbed->width, grabbed->height, pointer->x, pointer->y);
    }
  }
  return grabbed;
}

}  // namespace

nlohmann::ordered_json toJson(const MonitorInfo& m) {
  return nlohmann::ordered_json{{"index", m.Index},     {"name", m.Name},         {"width", m.Width},
                                {"height", m.Height},   {"offset_x", m.OffsetX}, {"offset_y", m.OffsetY},
                                {"primary", m.Primary}};
}

void SetMethod(const CaptureMethod& method) {
  std::lock_guard lock(initMu);
  requestedMethod = method;
}

// Takes no lock of its own: start-up calls it before any capture runs, and
// ensureInit calls it under initMu.
base::Result<void> InitCapture(const CaptureMethod& method) {
  if (method == "auto") {
    base::logf("capture: DXGI unavailable ({}), falling back to GDI", kNoDxgi);
    selectedMethod = "gdi";
    inited = true;
    base::logLine("capture: auto selected GDI");
    return {};
  }
  if (method == "dxgi") return base::wrapError("DXGI capture not available", kNoDxgi);
  selectedMethod = "gdi";
  inited = true;
  return {};
}

CaptureMethod EffectiveMethod() {
  std::lock_guard lock(initMu);
  return inited ? selectedMethod : requestedMethod;
}

void SelectMonitor(int index) {
  std::lock_guard lock(initMu);
  selectedMonitor = index;
}

int SelectedMonitor() {
  std::lock_guard lock(initMu);
  return selectedMonitor;
}

std::pair<int, int> MonitorOffset() {
  std::lock_guard lock(initMu);
  if (selectedMonitor < 0 || static_cast<std::size_t>(selectedMonitor) >= cachedMonitors.size()) return {0, 0};
  const MonitorInfo& m = cachedMonitors[static_cast<std::size_t>(selectedMonitor)];
  return {m.OffsetX, m.OffsetY};
}

void SetCachedMonitors(std::vector<MonitorInfo> monitors) {
  std::lock_guard lock(initMu);
  cachedMonitors = std::move(monitors);
}

std::vector<MonitorInfo> EnumMonitors() {
  const auto [w, h] = ScreenSize();
  return {MonitorInfo{0, "X11", w, h, 0, 0, true}};
}

void SetCursorComposite(bool enabled) { cursorCompositeEnabled = enabled; }
bool CursorCompositeEnabled() { return cursorCompositeEnabled.load(); }

std::pair<int, int> ScreenSize() {
  if (!ensureX11Display()) return {0, 0};
  std::unique_lock lock(x11Mu, std::try_to_lock);
  if (lock.owns_lock()) {
    const ScreenSizeWH size = x11Display->screenSize();
    lastWidth = size.width;
    lastHeight = size.height;
  }
  return {lastWidth.load(), lastHeight.load()};
}

base::Result<Pixels> CapturePixels() {
  ensureInit();
  if (!ensureX11Display()) return base::makeError(x11InitErr);
  Pixels result;
  {
    std::lock_guard lock(x11Mu);
    auto grabbed = grabLocked(result.pixels);
    if (!grabbed) return base::Error{grabbed.error()};
    result.width = grabbed->width;
    result.height = grabbed->height;
  }
  // Blue-first to red-first; the black and white marker is unaffected.
  std::uint8_t* p = result.pixels.data();
  for (std::size_t i = 0, n = result.pixels.size(); i + 4 <= n; i += 4) std::swap(p[i], p[i + 2]);
  return result;
}

base::Result<RawPixels> CapturePixelsRaw() {
  ensureInit();
  if (!ensureX11Display()) return base::makeError(x11InitErr);
  std::lock_guard lock(x11Mu);
  auto grabbed = grabLocked(x11RawBuf);
  if (!grabbed) return base::Error{grabbed.error()};
  return RawPixels{std::span<const std::uint8_t>(x11RawBuf), grabbed->width, grabbed->height};
}

}  // namespace norvane::capture
