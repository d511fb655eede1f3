// WebRTC layer figures on loopback: offer-to-open time, "video" throughput
// with 16 KiB messages paced by buffered amount, and the "control" round trip
// idle and while video flows. Prints figures; never fails on a time.
//
//   rtc_bench [seconds=3] [sctp-send-buffer-bytes=262144] [udp-buffer-bytes=4194304] [pace-bytes=262144]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "rtc/rtc.h"
#include "support/rtcpair.h"

using namespace norvane;
using Clock = std::chrono::steady_clock;

namespace {

// Milliseconds since start as a double.
double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Returns 0 for no samples, since a timed-out ping leaves fewer answers than sent and buffered may
// be empty.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// The time includes creating the pair, negotiating and waiting for both sides' channels to open;
// tookMs is written only on success.
std::shared_ptr<testing::RtcPair> connect(double* tookMs) {
  auto start = Clock::now();
  auto pair = testing::RtcPair::create();
  if (!pair || !(*pair)->negotiate() || !(*pair)->waitOpen()) return nullptr;
  *tookMs = msSince(start);
  return *pair;
}

// Ping-pong on "control": the host echoes, the viewer times each answer.
std::vector<double> controlRoundTrips(testing::RtcPair& pair, int count) {
  std::mutex mu;
  std::vector<double> rtts;
  std::atomic<int> answered{0};
  // sent is shared with the viewer's callback under mu.
  Clock::time_point sent;
  pair.hostChannel("control")->onMessage([&pair](std::string data, bool) {
    (void)pair.hostChannel("control")->sendText(data);
  });
  // An answer arriving after its 2-second deadline still counts and is timed against the latest
  // send.
  pair.viewerControl->onMessage([&](std::string, bool) {
    std::lock_guard lock(mu);
    rtts.push_back(msSince(sent));
    ++answered;
  });
  for (int i = 0; i < count; ++i) {
    {
      std::lock_guard lock(mu);
      sent = Clock::now();
    }
    (void)pair.viewerControl->sendText(R"({"type":"ping"})");
    auto deadline = Clock::now() + std::chrono::seconds(2);
    while (answered.load() <= i && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::microseconds(100));
    // The 10 millisecond gap keeps pings from queueing behind each other.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The handler holds references to this function's locals, so it is removed before they go out of
  // scope.
  pair.viewerControl->onMessage(nullptr);
  std::lock_guard lock(mu);
  return rtts;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  rtc::StackOptions options;
  options.loopbackOnly = true;
  if (argc > 2) options.sctpSendBuffer = static_cast<std::size_t>(std::atol(argv[2]));
  if (argc > 3) options.udpSocketBuffer = std::atoi(argv[3]);
  if (auto started = rtc::startStack(options); !started) {
    std::fprintf(stderr, "start: %s\n", started.error().c_str());
    return 1;
  }
  // The receive window is not set from the arguments, so this prints the stack's default.
  std::printf("dcSCTP send buffer %zu bytes, receive window %zu bytes, UDP buffer asked %d bytes\n",
              options.sctpSendBuffer, options.sctpReceiveWindow, options.udpSocketBuffer);

  std::vector<double> opens;
  // Five fresh pairs are opened and closed to time offer-to-open alone.
  for (int i = 0; i < 5; ++i) {
    double took = 0;
    auto pair = connect(&took);
    if (!pair) {
      std::fprintf(stderr, "connect failed\n");
      return 1;
    }
    opens.push_back(took);
    pair->close();
  }
  std::printf("offer-to-open (both channels open on both sides): median %.0f ms, max %.0f ms (5 runs)\n",
              percentile(opens, 0.5), percentile(opens, 1.0));

  double took = 0;
  auto pair = connect(&took);
  if (!pair) return 1;
  // Read once a pair is up, to show what the kernel actually granted against what was asked.
  auto report = rtc::stackReport();
  std::printf("UDP socket buffers granted by the kernel: receive %d, send %d bytes\n", report.udpReceiveBuffer,
              report.udpSendBuffer);

  auto idle = controlRoundTrips(*pair, 50);
  std::printf("control round trip idle: median %.2f ms, p95 %.2f ms (%zu of 50)\n", percentile(idle, 0.5),
              percentile(idle, 0.95), idle.size());

  // Video: keep at most one send buffer's worth queued above dcSCTP's own.
  std::atomic<std::uint64_t> receivedBytes{0}, receivedMessages{0};
  pair->hostChannel("video")->onMessage([&](std::string data, bool) {
    receivedBytes += data.size();
    ++receivedMessages;
  });
  const std::string chunk(16384, 'v');
  // 256 KiB unless the fourth argument gives another limit.
  const std::uint64_t paceLimit = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 256 * 1024;
  std::atomic<bool> running{true};
  std::uint64_t sentMessages = 0;
  std::vector<double> buffered;
  auto start = Clock::now();
  std::thread sender([&] {
    while (running) {
      // Above the limit the sender sleeps 500 microseconds instead of queueing more, so the buffer
      // stays near paceLimit.
      std::uint64_t amount = pair->viewerVideo->bufferedAmount();
      if (amount > paceLimit) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        continue;
      }
      if (pair->viewerVideo->sendBinary(chunk)) ++sentMessages;
      // One buffered amount, taken before the send, is kept per 64 messages sent.
      if (sentMessages % 64 == 0) buffered.push_back(static_cast<double>(amount));
    }
  });
  // Half a second of video first, so the busy pings meet a loaded channel.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto busy = controlRoundTrips(*pair, 50);
  // Sleeps the rest of the requested time; if the pings already took longer, nothing is added.
  auto remaining = std::chrono::duration<double>(seconds) - (Clock::now() - start);
  if (remaining.count() > 0) std::this_thread::sleep_for(remaining);
  running = false;
  sender.join();
  // elapsed is taken before the 300 ms tail, yet bytes that arrive during the tail still count
  // toward MB/s.
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the tail arrive
  std::printf("video (unordered, no retransmissions, 16 KiB messages, paced at %llu bytes buffered): "
              "%.1f MB/s received, %.1f%% of %llu messages delivered, median buffered %.0f KiB\n",
              static_cast<unsigned long long>(paceLimit), static_cast<double>(receivedBytes.load()) / elapsed / 1e6,
              sentMessages ? 100.0 * static_cast<double>(receivedMessages.load()) / static_cast<double>(sentMessages) : 0.0,
              static_cast<unsigned long long>(sentMessages), percentile(buffered, 0.5) / 1024);
  std::printf("control round trip while video flows: median %.2f ms, p95 %.2f ms (%zu of 50)\n",
              percentile(busy, 0.5), percentile(busy, 0.95), busy.size());
  // The pair is closed and released before the stack stops.
  pair->close();
  pair.reset();
  rtc::stopStack();
  return 0;
}
