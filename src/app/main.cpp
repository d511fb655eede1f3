#include <cstdio>

#include "app/startup.h"
#include "base/task.h"

int main(int argc, char** argv) {
  int status = norvane::app::runMain(argc, argv);
  std::fflush(nullptr);
  // Background tasks may still be running: no static destructor may run under them.
  norvane::base::exitProcess(status);
}
