// The program's entry: the start-up sequence, the main loop and the orderly
// shutdown. Returns the process's exit status.
#pragma once

namespace norvane::app {

int runMain(int argc, char** argv);

}  // namespace norvane::app
