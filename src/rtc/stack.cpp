#include "rtc/stack.h"

#include <chrono>
#include <mutex>
#include <vector>

#include "base/log.h"
#include "rtc/executor.h"
#include "rtc/network.h"
#include "rtc/redact.h"
#include "rtc/sctp.h"

namespace norvane::rtc {
namespace {

// The library's log, at WARNING and above, through our logger. Lines are
// cleaned of secrets and limited to a burst per second: a peer that vanished
// makes every send fail with a warning.
class LogSink final : public ::rtc::LogSink {
 public:
  void OnLogMessage(const std::string& message) override {
    auto now = std::chrono::steady_clock::now();
    {
      std::lock_guard lock(mu_);
      if (now - windowStart_ >= std::chrono::seconds(1)) {
        if (suppressed_ > 0) base::logf("[RTC] ({} more library warnings suppressed)", suppressed_);
        windowStart_ = now;
        inWindow_ = 0;
        suppressed_ = 0;
      }
      if (++inWindow_ > kPerSecond) {
        ++suppressed_;
        return;
      }
    }
    std::string_view line = message;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    base::logf("[RTC] {}", redactSecrets(line));
  }

 private:
  static constexpr int kPerSecond = 20;
  std::mutex mu_;  // guards the window counters
  std::chrono::steady_clock::time_point windowStart_{};
  int inWindow_ = 0;
  int suppressed_ = 0;
};

struct Stack {
  StackOptions options;
  std::unique_ptr<::rtc::Thread> network;
  std::unique_ptr<::rtc::Thread> worker;
  std::unique_ptr<::rtc::Thread> signaling;
  ::rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory;
  std::unique_ptr<LogSink> sink;
};

// Held shared by every user of the stack's threads (leases), exclusively
// while stopStack stops them. Taken before stackMu, never inside it.
std::shared_mutex useMu;
std::mutex stackMu;                     // guards the three below
std::unique_ptr<Stack> stack;           // the running stack
bool stopped = false;                   // stopStack began: no new connection, no restart
std::vector<std::weak_ptr<PeerConnection>> connections;

std::unique_ptr<::rtc::Thread> startThread(std::unique_ptr<::rtc::Thread> thread, const char* name) {
  thread->SetName(name, nullptr);
  if (!thread->Start()) return nullptr;
  return thread;
}

}  // namespace

base::Result<void> startStack(const StackOptions& options) {
  std::lock_guard lock(stackMu);
  if (stopped) return base::makeError("the WebRTC stack was stopped");
  if (stack) return {};

  auto s = std::make_unique<Stack>();
  s->options = options;
  // The library writes INFO to standard error by default, ICE passwords
  // included; only warnings and errors go to our log.
  s->sink = std::make_unique<LogSink>();
  ::rtc::LogMessage::LogToDebug(::rtc::LS_NONE);
  ::rtc::LogMessage::AddLogToStream(s->sink.get(), ::rtc::LS_WARNING);
  ::rtc::InitializeSSL();

  s->network = startThread(::rtc::Thread::CreateWithSocketServer(), "rtc-network");
  s->worker = startThread(::rtc::Thread::Create(), "rtc-worker");
  s->signaling = startThread(::rtc::Thread::Create(), "rtc-signaling");
  if (!s->network || !s->worker || !s->signaling) {
    ::rtc::LogMessage::RemoveLogToStream(s->sink.get());
    return base::makeError("start WebRTC threads failed");
  }

  webrtc::PeerConnectionFactoryDependencies deps;
  deps.network_thread = s->network.get();
  deps.worker_thread = s->worker.get();
  deps.signaling_thread = s->signaling.get();
  deps.task_queue_factory = webrtc::CreateDefaultTaskQueueFactory();
  deps.sctp_factory = makeSctpTransportFactory(s->network.get(), options.sctpReceiveWindow, options.sctpSendBuffer);
  deps.packet_socket_factory = makePacketSocketFactory(s->network->socketserver(), options.udpSocketBuffer);
  if (options.loopbackOnly) deps.network_manager = makeLoopbackNetworkManager();
  s->factory = webrtc::CreateModularPeerConnectionFactory(std::move(deps));
  if (!s->factory) {
    s->signaling->Stop();
    s->worker->Stop();
    s->network->Stop();
    ::rtc::LogMessage::RemoveLogToStream(s->sink.get());
    return base::makeError("create WebRTC factory failed");
  }
  if (options.loopbackOnly) {
    webrtc::PeerConnectionFactoryInterface::Options factoryOptions;
    factoryOptions.network_ignore_mask = 0;  // loopback is ignored by default
    s->factory->SetOptions(factoryOptions);
  }
  stack = std::move(s);
  return {};
}

void stopStack() {
  std::vector<std::weak_ptr<PeerConnection>> open;
  {
    std::lock_guard lock(stackMu);
    if (stopped) return;
    stopped = true;  // from here on no new connection registers
    if (!stack) return;
    open.swap(connections);
  }
  // 1. Every connection and its channels: no handler runs after this. The
  // stack still runs, so that closing reaches the library.
  for (auto& weak : open) {
    if (auto connection = weak.lock()) connection->close();
  }
  open.clear();
  // 2. The executors finish the handler they may be running.
  if (Executor::currentIsExecutor()) {
    base::logf("[RTC] stopStack called from a connection handler; not waiting for handlers");
  } else if (!Executor::waitAllEnded(std::chrono::seconds(5))) {
    base::logf("[RTC] stopStack: some connection handlers still run after 5s");
  }
  // 3. No lease is held any more and none is given from now on.
  std::unique_lock useLock(useMu);
  std::unique_ptr<Stack> s;
  {
    std::lock_guard lock(stackMu);
    s = std::move(stack);
  }
  // 4. The factory (and with it the network manager and socket factory).
  s->factory = nullptr;
  // Closing posts the deletion of sockets and ports to the threads; let
  // those tasks run (each round trip runs what was queued before it), or the
  // network thread's socket server would be destroyed with sockets still on it.
  for (int round = 0; round < 3; ++round) {
    s->signaling->BlockingCall([] {});
    s->worker->BlockingCall([] {});
    s->network->BlockingCall([] {});
  }
  // 5. The threads, from the top of the call graph down: the signalling
  // thread calls into the worker and network threads, never the reverse.
  s->signaling->Stop();
  s->worker->Stop();
  s->network->Stop();
  ::rtc::LogMessage::RemoveLogToStream(s->sink.get());
  s.reset();
}

bool stackRunning() {
  std::lock_guard lock(stackMu);
  return stack != nullptr;
}

StackReport stackReport() {
  StackReport report;
  report.udpReceiveBuffer = lastUdpReceiveBuffer;
  report.udpSendBuffer = lastUdpSendBuffer;
  auto lease = leaseStack();
  if (lease) report.sctpSockets = sctpSocketReports(lease->handles.network);
  return report;
}

base::Result<StackLease> leaseStack() {
  std::shared_lock useLock(useMu);
  std::lock_guard lock(stackMu);
  if (!stack) return base::makeError("the WebRTC stack is not running");
  return StackLease{std::move(useLock), StackHandles{stack->signaling.get(), stack->network.get(), stack->factory}};
}

base::Result<void> registerConnection(const std::shared_ptr<PeerConnection>& connection) {
  std::lock_guard lock(stackMu);
  if (!stack || stopped) return base::makeError("the WebRTC stack is not running");
  std::erase_if(connections, [](const auto& weak) { return weak.expired(); });
  connections.push_back(connection);
  return {};
}

}  // namespace norvane::rtc
