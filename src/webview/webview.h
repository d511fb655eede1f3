// The desktop window: one GTK top-level window holding a WebKit web view,
// the GTK main loop, a way for other threads to run work on the GTK thread
// (Dispatch), start-up scripts (Init) and the script bridge through which the
// page calls named native functions and gets their results as promises.
//
// Every GTK and WebKit call happens on the thread that called New and Run;
// other threads only use Dispatch (and Bind before Run).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace norvane::webview {

// A bound function receives the JSON text of the page's argument array and
// returns its result as a JSON value, or an error text that rejects the
// page's promise. Each call runs on a task of its own.
using BindFunc = std::function<base::Result<base::Json>(const std::string& argsJson)>;

// The argument rule for a function taking one text: the first element when it
// is a JSON string ("" when it is some other value); the array text itself
// when it is empty or not an array.
std::string stringArgument(const std::string& argsJson);

struct Options {
  bool debug = false;  // developer extras (the inspector)
  // Render without the GPU (hardware-acceleration policy NEVER). Drawing
  // pictures is several times faster this way when the GL is software anyway.
  bool softwareRendering = true;
  // When set (for example "http://localhost:8080"), navigation to any other
  // origin is refused and bridge calls are accepted only from this origin.
  std::string allowedOrigin;
  // The bridge drops call messages longer than this.
  size_t maxBridgeMessage = 1 << 20;
};

class WebView {
 public:
  virtual ~WebView() = default;
  virtual base::Result<void> Bind(const std::string& name, BindFunc fn) = 0;
  virtual void Destroy() = 0;
  // Runs `task` once on the GTK thread; nothing happens once the window is gone.
  virtual void Dispatch(std::function<void()> task) = 0;
  virtual void Eval(const std::string& script) = 0;
  // A script injected into every frame at document start of every later load.
  virtual void Init(const std::string& script) = 0;
  // Like Init, but only into pages whose address matches one of the patterns
  // (WebKit URL patterns such as "http://localhost:8080/*").
  virtual void InitFor(const std::string& script, const std::vector<std::string>& allowList) = 0;
  virtual void Navigate(const std::string& url) = 0;
  // Shows the window and runs the GTK main loop until the window is closed or
  // Terminate runs.
  virtual void Run() = 0;
  virtual void SetHtml(const std::string& html) = 0;
  // hint 0 or 3: resize; 1: fixed size; 2: minimum size; others: nothing.
  virtual void SetSize(int width, int height, int hint) = 0;
  virtual void SetTitle(const std::string& title) = 0;
  // Quits the main loop; on the GTK thread only (others Dispatch it).
  virtual void Terminate() = 0;
  virtual void* Window() = 0;
};

// Creates the window. Initialises GTK once per process; New and Run must be
// called on the same thread. Returns null when the window cannot be made.
std::unique_ptr<WebView> New(const Options& options = {});

// True when there is no current window or it is being closed.
bool IsDestroyed();

// Whether this machine draws in software (no GPU render node): then the web
// view is told never to use hardware acceleration.
bool renderingInSoftware();

// The origin of a URL ("http://localhost:8080" for "http://localhost:8080/x"),
// or "" when it has none.
std::string originOf(const std::string& url);

}  // namespace norvane::webview
