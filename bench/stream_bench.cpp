// The host's picture stream as a viewer sees it, on loopback: a real relay, a
// host in a child process (so that its CPU time is its own) streaming a
// desktop-like picture on this X server, and a viewer in this process.
// Prints pictures per second at the viewer, bytes per picture, the latency
// from a change on the screen to the decoded picture, and host CPU per
// picture. Never fails on a time.
//
//   scripts/with-xvfb build/bench/stream_bench [seconds=5]
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/config.h"
#include "app/globals.h"
#include "app/host_peers.h"
#include "app/host_registration.h"
#include "app/host_signal.h"
#include "app/locks.h"
#include "app/pages.h"
#include "app/paths.h"
#include "base/log.h"
#include "base/task.h"
#include "frames/frame_format.h"
#include "support/recording_page.h"
#include "support/relay_process.h"
#include "support/tempdir.h"
#include "x11_painter.h"
#include "e2e/test_viewer.h"

using namespace norvane;
using Clock = std::chrono::steady_clock;

namespace {

// A desktop-like picture: a background, windows with title bars, text-like
// stripes.
void paintDesktop(testing::X11Painter& p, int w, int h) {
  p.fill(0, 0, w, h, 40, 70, 110);
  for (int i = 0; i < 4; ++i) {
    const int x = 80 + i * 360, y = 60 + i * 140, ww = 820, wh = 560;
    p.fill(x, y, ww, wh, 245, 245, 245);
    p.fill(x, y, ww, 32, 60, 60, 70);
    for (int line = 0; line < 20; ++line) {
      for (int word = 0; word < 12; ++word) {
        const int wx = x + 20 + word * 64, wy = y + 50 + line * 24;
        p.fill(wx, wy, 20 + (line * 7 + word * 13) % 40, 10, 30, 30, 30);
      }
    }
  }
  p.fill(0, h - 40, w, 40, 25, 25, 30);
}

// Host mode: this process registers with the relay and serves viewers.
int runHost(const std::string& port) {
  testing::TempDir dir;
  app::configFile = dir.file("norvane.json");
  app::saveMachineName("bench-host");
  {
    std::lock_guard lock(app::globalMu);
    app::hostSession = testing::kCode;
    app::hostPassword = testing::kPassword;
  }
  auto page = std::make_shared<testing::RecordingPage>();
  app::addBrowserConn("bench-page", page);
  rtc::StackOptions options;
  options.loopbackOnly = true;
  if (!app::startHostPeers({}, options)) return 1;
  base::OneShot stop;
  const std::string url = "ws://127.0.0.1:" + port + "/ws";
  base::startTask("bench-keepalive", [&] { app::relayKeepAlive(url, app::onHostSignal, {}, &stop); });
  if (!testing::waitFor([&] { return !page->events("init").empty(); }, std::chrono::seconds(10))) return 1;
  std::printf("HOST-READY\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::hours(1));
  return 0;
}

double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The red byte of the decoded picture at (x, y); -1 when it does not decode.
int redAt(const std::vector<std::uint8_t>& frame, int x, int y) {
  if (frame.size() <= protocol::kJpegFrameHeader) return -1;
  const std::uint8_t* jpeg = frame.data() + protocol::kJpegFrameHeader;
  const unsigned long size = frame.size() - protocol::kJpegFrameHeader;
  tjhandle d = tjInitDecompress();
  int w = 0, h = 0, sub = 0, cs = 0;
  int red = -1;
  if (tjDecompressHeader3(d, jpeg, size, &w, &h, &sub, &cs) == 0 && x < w && y < h) {
    std::vector<std::uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    if (tjDecompress2(d, jpeg, size, rgb.data(), w, 0, h, TJPF_RGB, 0) == 0) {
      red = rgb[(static_cast<size_t>(y) * w + x) * 3];
    }
  }
  tjDestroy(d);
  return red;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--host") return runHost(argv[2]);
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  struct discard : base::LogOutput {
    void write(std::string_view) override {}
  };
  base::setLogOutput(std::make_shared<discard>());

  testing::X11Painter painter;
  paintDesktop(painter, 1920, 1080);
  testing::RelayProcess relay;
  if (relay.port() == 0) return 1;
  testing::Process host("/proc/self/exe", {"--host", std::to_string(relay.port())});
  if (!host.waitForOutput("HOST-READY", std::chrono::seconds(20))) {
    std::fprintf(stderr, "host did not come up: %s\n", host.stderrText().c_str());
    return 1;
  }
  rtc::StackOptions options;
  options.loopbackOnly = true;
  if (!rtc::startStack(options)) return 1;

  testing::TestViewer viewer;
  const auto start = Clock::now();
  if (!viewer.join(relay.port(), "bench-viewer", "900-800-700-600-500") || !viewer.offer().ok() ||
      !viewer.waitForPictures(1, std::chrono::seconds(20))) {
    std::fprintf(stderr, "no picture arrived\n");
    return 1;
  }
  const double firstMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();

  // Steady state.
  const size_t before = viewer.pictureCount();
  const double cpuBefore = cpuSeconds(host.pid());
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const size_t pictures = viewer.pictureCount() - before;
  const double hostCpu = cpuSeconds(host.pid()) - cpuBefore;
  const auto last = viewer.lastPicture();
  const size_t bytes = last ? last->size() : 0;

  // Latency: a square changes colour; time until a decoded picture shows it.
  std::vector<double> latencies;
  for (int i = 0; i < 10; ++i) {
    const std::uint8_t red = i % 2 == 0 ? 250 : 10;
    const auto changed = Clock::now();
    painter.fill(1700, 100, 120, 120, red, 0, 0);
    testing::waitFor(
        [&] {
          auto p = viewer.lastPicture();
          return p && std::abs(redAt(*p, 1760, 160) - red) < 30;
        },
        std::chrono::seconds(5));
    latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - changed).count());
  }

  std::printf("stream_bench: 1920x1080 desktop-like picture, JPEG quality 85, %d s\n", seconds);
  std::printf("  join to first picture:        %8.1f ms\n", firstMs);
  std::printf("  pictures per second:          %8.1f\n", static_cast<double>(pictures) / seconds);
  std::printf("  bytes per picture:            %8zu\n", bytes);
  std::printf("  screen change to decoded:     %8.1f ms (median of %zu)\n", median(latencies), latencies.size());
  std::printf("  host CPU per picture:         %8.1f ms (%.0f %% of a core)\n",
              pictures ? hostCpu * 1000 / static_cast<double>(pictures) : 0.0, hostCpu * 100 / seconds);
  host.signal(SIGKILL);
  std::fflush(stdout);
  std::_Exit(0);
}
