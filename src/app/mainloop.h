// The main thread's loop and the way other tasks end it.
#pragma once

namespace norvane::app {

// Runs on the main thread until quitMainLoop is called.
void runMainLoop();
// Safe from any thread; only the first call matters.
void quitMainLoop();

}  // namespace norvane::app
