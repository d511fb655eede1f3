#include "rtc/network.h"


namespace norvane::rtc {

std::atomic<int> lastUdpReceiveBuffer{0};
std::atomic<int> lastUdpSendBuffer{0};

namespace {

class BufferedPacketSocketFactory final : public ::rtc::BasicPacketSocketFactory {
 public:
  BufferedPacketSocketFactory(::rtc::SocketFactory* sockets, int bufferBytes)
      : BasicPacketSocketFactory(sockets), bufferBytes_(bufferBytes) {}

  ::rtc::AsyncPacketSocket* CreateUdpSocket(const ::rtc::SocketAddress& local, uint16_t minPort,
                                            uint16_t maxPort) override {
    ::rtc::AsyncPacketSocket* socket = BasicPacketSocketFactory::CreateUdpSocket(local, minPort, maxPort);
    if (socket && bufferBytes_ > 0) {
      // Failures only leave the kernel default in place.
      socket->SetOption(::rtc::Socket::OPT_RCVBUF, bufferBytes_);
      socket->SetOption(::rtc::Socket::OPT_SNDBUF, bufferBytes_);
      int value = 0;
      if (socket->GetOption(::rtc::Socket::OPT_RCVBUF, &value) == 0) lastUdpReceiveBuffer = value;
      if (socket->GetOption(::rtc::Socket::OPT_SNDBUF, &value) == 0) lastUdpSendBuffer = value;
    }
    return socket;
  }

 private:
  const int bufferBytes_;
};

class LoopbackNetworkManager final : public ::rtc::NetworkManagerBase {
 public:
  // Called on the network thread by every allocator session that starts;
  // each expects a networks-changed signal afterwards, as the library's own
  // manager gives it.
  void StartUpdating() override {
    if (!started_) {
      started_ = true;
      std::vector<std::unique_ptr<::rtc::Network>> list;
      auto network = std::make_unique<::rtc::Network>("lo", "loopback", ::rtc::IPAddress(INADDR_LOOPBACK), 8,
                                                      ::rtc::ADAPTER_TYPE_LOOPBACK);
      network->AddIP(::rtc::IPAddress(INADDR_LOOPBACK));
      list.push_back(std::move(network));
      bool changed = false;
      MergeNetworkList(std::move(list), &changed);
    }
    ::rtc::Thread::Current()->PostTask([this, alive = alive_] {
      if (*alive) SignalNetworksChanged();
    });
  }
  void StopUpdating() override {}
  // The library destroys its network manager on the signalling thread, after
  // every allocator session that could still be signalled has gone.
  ~LoopbackNetworkManager() override { *alive_ = false; }

 private:
  bool started_ = false;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace

std::unique_ptr<::rtc::PacketSocketFactory> makePacketSocketFactory(::rtc::SocketFactory* sockets,
                                                                    int bufferBytes) {
  return std::make_unique<BufferedPacketSocketFactory>(sockets, bufferBytes);
}

std::unique_ptr<::rtc::NetworkManager> makeLoopbackNetworkManager() {
  return std::make_unique<LoopbackNetworkManager>();
}

}  // namespace norvane::rtc
