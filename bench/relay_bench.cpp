// Relay throughput and latency against a real norvane-relay process:
// joins per second, and the round trip of a signalling message from a viewer
// through the relay to its host and back, with 100 hosts connected.
// Prints figures; never fails on a time.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/json.h"
#include "support/relay_process.h"
#include "support/ws_test_client.h"

namespace {

using namespace norvane;
using namespace std::chrono;
using testing::WsTestClient;

// 1000 joins over 100 hosts gives each session 10 joins; 5000 round trips give each pair 50.
constexpr int kHosts = 100;
constexpr int kJoins = 1000;
constexpr int kJoinThreads = 4;
constexpr int kRoundTrips = 5000;

// Codes differ only in the zero-padded last group, for example i = 7 gives "700-000-000-000-007".
std::string codeFor(int i) { return fmt::format("700-000-000-000-{:03d}", i); }

// Nearest rank by index floor(p * n) capped at the last element: with 5000 samples, p = 0.99 picks
// index 4950 and p = 1.0 the maximum.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main() {
  testing::RelayProcess relay;
  if (relay.port() == 0) {
    fmt::print(stderr, "relay did not start\n");
    return 1;
  }
  std::vector<std::unique_ptr<WsTestClient>> hosts;
  // Hosts register one at a time, each waiting for "registered", so all sessions exist before
  // joins start.
  for (int i = 0; i < kHosts; ++i) {
    auto host = relay.connect();
    host->send({{"type", "register"}, {"session", codeFor(i)}, {"password", "pw"}});
    if (!host->receiveType("registered")) {
      fmt::print(stderr, "host {} did not register\n", i);
      return 1;
    }
    hosts.push_back(std::move(host));
  }
  fmt::print("relay_bench: {} hosts registered\n", kHosts);

  // Joins: connect, join with the password, wait for "joined", disconnect.
  std::atomic<int> failures{0};
  // The join time includes thread creation.
  auto joinStart = steady_clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < kJoinThreads; ++t) {
    workers.emplace_back([&, t] {
      // Thread t takes joins t, t+4, t+8 and so on, 250 each.
      for (int j = t; j < kJoins; j += kJoinThreads) {
        auto viewer = relay.connect();
        if (!viewer) {
          ++failures;
          continue;
        }
        viewer->send({{"type", "join"}, {"session", codeFor(j % kHosts)}, {"password", "pw"}});
        if (!viewer->receiveType("joined")) ++failures;
        // The viewer is dropped straight after "joined", so each join costs a whole connection.
        viewer->abort();
      }
    });
  }
  for (auto& w : workers) w.join();
  double joinSeconds = duration<double>(steady_clock::now() - joinStart).count();
  fmt::print("joins: {} in {:.2f}s = {:.0f} joins/s ({} threads, connect+join+joined+disconnect, {} failed)\n", kJoins,
             joinSeconds, kJoins / joinSeconds, kJoinThreads, failures.load());

  // Round trips: one admitted viewer per host; viewer "ice" -> host, host "ice" -> viewer.
  std::vector<std::unique_ptr<WsTestClient>> viewers;
  std::vector<std::string> agentIds;
  // Unlike the join phase, these viewers stay connected for the round trips.
  for (int i = 0; i < kHosts; ++i) {
    auto viewer = relay.connect();
    viewer->send({{"type", "join"}, {"session", codeFor(i)}, {"password", "pw"}});
    auto joined = viewer->receiveType("joined");
    // The host needs the agent_id to address its answer to this viewer.
    std::string agentId = joined ? base::getString(*joined, "agent_id") : "";
    if (agentId.empty()) {
      fmt::print(stderr, "viewer {} did not join\n", i);
      return 1;
    }
    viewers.push_back(std::move(viewer));
    agentIds.push_back(agentId);
  }
  std::vector<double> micros;
  micros.reserve(kRoundTrips);
  const std::string candidate = R"({"candidate":"candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host","sdpMid":"0"})";
  for (int r = 0; r < kRoundTrips; ++r) {
    // Only one message is in flight at a time, so the figures are latency, not throughput.
    int i = r % kHosts;
    auto start = steady_clock::now();
    viewers[i]->send({{"type", "ice"}, {"candidate", candidate}});
    auto up = hosts[i]->receiveType("ice");
    // "target" routes the host's answer back to the one viewer that sent.
    hosts[i]->send({{"type", "ice"}, {"candidate", candidate}, {"target", agentIds[i]}});
    auto down = viewers[i]->receiveType("ice");
    if (!up || !down) {
      fmt::print(stderr, "round trip {} lost a message\n", r);
      return 1;
    }
    micros.push_back(duration<double, std::micro>(steady_clock::now() - start).count());
  }
  fmt::print("round trip viewer->relay->host->relay->viewer over {} pairs, {} samples: median {:.0f} us, p90 {:.0f} us, "
             "p99 {:.0f} us, max {:.0f} us\n",
             kHosts, kRoundTrips, percentile(micros, 0.5), percentile(micros, 0.9), percentile(micros, 0.99),
             percentile(micros, 1.0));
  return 0;
}
