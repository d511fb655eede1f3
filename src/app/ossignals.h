// SIGINT, SIGTERM and SIGHUP end the main loop, which leads to the orderly
// shutdown.
#pragma once

namespace norvane::app {

// Blocks the three signals in the calling thread, so that every thread
// started later inherits the mask and only the signal task receives them.
// Called first thing on the main thread.
void blockShutdownSignals();

// Starts the task that waits for the signals: the first one quits the main
// loop; later ones are taken and ignored.
void startSignalTask();

}  // namespace norvane::app
