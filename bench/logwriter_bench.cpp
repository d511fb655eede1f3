// Cost of one log line: every line is synced to disk before the write returns.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/logwriter.h"
#include "base/log.h"

namespace {

// mkdtemp replaces the XXXXXX in dir's own buffer, which is why dir.data() is passed, and gives
// each run an empty directory.
void BM_LogLineSynced(benchmark::State& state) {
  std::string dir = "/tmp/norvane-bench-XXXXXX";
  if (!::mkdtemp(dir.data())) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  auto w = norvane::app::newRotatingWriter(dir + "/norvane.log");
  if (!w.ok()) {
    state.SkipWithError(w.error().c_str());
    return;
  }
  const std::string line = norvane::base::formatLogLine("[RELAY] heartbeat: relay_pong received", 0);
  // Passing the Write result to DoNotOptimize keeps each write from being optimised away.
  for (auto _ : state) benchmark::DoNotOptimize((*w)->Write(line));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
  state.SetItemsProcessed(state.iterations());
  // The directory and the log it holds are removed after the timing.
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LogLineSynced)->MinTime(0.5);

void BM_FormatLogLine(benchmark::State& state) {
  // A fixed time gives the same line on every iteration.
  for (auto _ : state) benchmark::DoNotOptimize(norvane::base::formatLogLine("Capture method: auto", 1'700'000'000));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatLogLine);

}  // namespace

BENCHMARK_MAIN();
