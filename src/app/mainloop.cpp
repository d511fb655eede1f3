#include "app/mainloop.h"

#include "app/window.h"
#include "base/log.h"
#include "base/task.h"

namespace norvane::app {
namespace {

base::OneShot mainLoopQuit;

}  // namespace

// The window's event loop is the program's main loop; without a window it
// is a wait for the quit request.
void runMainLoop() {
  webview::WebView* w = mainWindow();
  if (!w) {
    mainLoopQuit.wait();
    return;
  }
  base::logLine("Starting webview loop...");
  // A quit asked for before the loop ran is still waiting in the window's
  // queue and ends the loop at once.
  w->Run();
}

void quitMainLoop() {
  if (!mainLoopQuit.fire()) return;
  if (webview::WebView* w = mainWindow()) w->Dispatch([w] { w->Terminate(); });
}

}  // namespace norvane::app
