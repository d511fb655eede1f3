// A viewer session between real instances, as the user has it: a relay, a
// host instance on an X server of its own, a viewer instance on another, and
// this process playing the viewer's page over its local WebSocket. Prints
// the time from "connect_remote" to the first picture at the page, pictures
// and bytes per second at the page, the latency from a change on the host's
// screen to the decoded picture, and host and viewer CPU. Never fails on a time.
//
//   build/bench/e2e_bench [seconds=10] [width=1280] [height=720]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "e2e/viewer_instances.h"
#include "support/relay_process.h"

using namespace norvane;
using namespace norvane::testing;
using Clock = std::chrono::steady_clock;

namespace {

// User plus system CPU time of a process, in seconds.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
  long utime = 0, stime = 0;
  fields >> utime >> stime;
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const int width = argc > 2 ? std::atoi(argv[2]) : 1280;
  const int height = argc > 3 ? std::atoi(argv[3]) : 720;

  RelayProcess relay;
  if (relay.port() == 0) return std::fprintf(stderr, "relay did not start\n"), 1;
  Instance host(relay.port(), width, height);
  if (!host.showPicture(0)) return std::fprintf(stderr, "cannot paint the host's screen\n"), 1;
  if (!relay.process().waitForOutput("host registered session " + host.code(), 30s)) {
    return std::fprintf(stderr, "host did not register\n"), 1;
  }
  Instance viewer(relay.port(), 640, 480);
  auto page = viewer.page();
  if (!page) return 1;

  const auto connectAt = Clock::now();
  page->send(Json{{"type", "connect_remote"}, {"code", host.code()}, {"password", host.password()}});
  if (!page->waitPicture([](const Picture&) { return true; }, 30s)) {
    return std::fprintf(stderr, "no picture reached the page\n%s\n", viewer.log().c_str()), 1;
  }
  const double firstPictureMs = ms(Clock::now() - connectAt);

  // The screen changes colour; each change is timed until the page decodes it.
  const double hostCpu0 = cpuSeconds(host.process().pid());
  const double viewerCpu0 = cpuSeconds(viewer.process().pid());
  const int64_t pictures0 = page->binaryCount;
  const int64_t bytes0 = page->binaryBytes;
  const auto start = Clock::now();
  std::vector<double> latencies;
  int misses = 0;
  for (int i = 0; Clock::now() - start < std::chrono::seconds(seconds); ++i) {
    const int level = (i % 2) ? 220 : 30;
    const auto changedAt = Clock::now();
    host.picture()->fill(level, 255 - level, level);
    auto seen = page->waitPicture(
        [&](const Picture& p) {
          const unsigned char* px = &p.rgb[(static_cast<size_t>(p.height / 2) * p.width + p.width / 2) * 3];
          return std::abs(px[0] - level) < 24 && std::abs(px[1] - (255 - level)) < 24;
        },
        5s);
    if (seen) {
      latencies.push_back(ms(Clock::now() - changedAt));
    } else {
      ++misses;
    }
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double hostCpu = cpuSeconds(host.process().pid()) - hostCpu0;
  const double viewerCpu = cpuSeconds(viewer.process().pid()) - viewerCpu0;
  const double pictures = static_cast<double>(page->binaryCount - pictures0);

  std::printf("screen %dx%d, %.1f s measured\n", width, height, elapsed);
  std::printf("connect_remote to first picture at the page: %.0f ms\n", firstPictureMs);
  std::printf("pictures at the page: %.1f per second\n", pictures / elapsed);
  std::printf("bytes at the page: %.0f per second (%.0f per picture)\n",
              static_cast<double>(page->binaryBytes - bytes0) / elapsed,
              pictures > 0 ? static_cast<double>(page->binaryBytes - bytes0) / pictures : 0.0);
  std::printf("screen change to decoded picture: median %.0f ms, p90 %.0f ms, max %.0f ms (%zu changes, %d missed)\n",
              percentile(latencies, 0.5), percentile(latencies, 0.9), percentile(latencies, 1.0), latencies.size(),
              misses);
  std::printf("host CPU: %.0f %% of one core; viewer CPU: %.0f %% of one core\n", 100 * hostCpu / elapsed,
              100 * viewerCpu / elapsed);
  return 0;
}
