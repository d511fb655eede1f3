#include "app/mainloop.h"

#include "base/task.h"

namespace norvane::app {
namespace {

base::OneShot mainLoopQuit;

}  // namespace

// Until the window exists, the main loop is a wait for the quit request.
void runMainLoop() { mainLoopQuit.wait(); }

void quitMainLoop() { mainLoopQuit.fire(); }

}  // namespace norvane::app
