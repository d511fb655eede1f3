/*
 * Supplies a dcSCTP transport factory whose sockets use the configured receive window and send
 * buffer instead of the sizes they were handed, and keeps every live socket findable for reports.
 * TransportFactory builds one transport per packet transport, each with its own SocketFactory.
 * That factory overrides the options and wraps the library's socket in a ProbedSocket. Each
 * ProbedSocket sits in liveSockets from construction to destruction. sctpSocketReports walks that
 * set on the network thread, under socketsMu, reading each socket's options and the window its
 * peer announced.
 */
#include "rtc/sctp.h"

#include <mutex>
#include <set>

#include "base/log.h"

namespace norvane::rtc {
namespace {

class ProbedSocket;

std::mutex socketsMu;                 // guards liveSockets
std::set<ProbedSocket*> liveSockets;  // read only on the network thread

// Forwards everything to the real socket; it exists so that we can ask the
// live sockets what settings they run with and what their peers announced.
class ProbedSocket final : public dcsctp::DcSctpSocketInterface {
 public:
  // Registering under socketsMu means a report never walks the set in the middle of an insert.
  explicit ProbedSocket(std::unique_ptr<dcsctp::DcSctpSocketInterface> inner) : inner_(std::move(inner)) {
    std::lock_guard lock(socketsMu);
    liveSockets.insert(this);
  }
  // The body unregisters before inner_ is destroyed, and a running report holds socketsMu, so a
  // report never reaches a socket that is being torn down.
  ~ProbedSocket() override {
    std::lock_guard lock(socketsMu);
    liveSockets.erase(this);
  }

  // Every interface call is forwarded unchanged; the wrapper adds only its registration.
  void ReceivePacket(::rtc::ArrayView<const uint8_t> data) override { inner_->ReceivePacket(data); }
  void HandleTimeout(dcsctp::TimeoutID id) override { inner_->HandleTimeout(id); }
  void Connect() override { inner_->Connect(); }
  void RestoreFromState(const dcsctp::DcSctpSocketHandoverState& state) override { inner_->RestoreFromState(state); }
  void Shutdown() override { inner_->Shutdown(); }
  void Close() override { inner_->Close(); }
  dcsctp::SocketState state() const override { return inner_->state(); }
  const dcsctp::DcSctpOptions& options() const override { return inner_->options(); }
  void SetMaxMessageSize(size_t size) override { inner_->SetMaxMessageSize(size); }
  void SetStreamPriority(dcsctp::StreamID id, dcsctp::StreamPriority priority) override {
    inner_->SetStreamPriority(id, priority);
  }
  dcsctp::StreamPriority GetStreamPriority(dcsctp::StreamID id) const override {
    return inner_->GetStreamPriority(id);
  }
  dcsctp::SendStatus Send(dcsctp::DcSctpMessage message, const dcsctp::SendOptions& options) override {
    return inner_->Send(std::move(message), options);
  }
  dcsctp::ResetStreamsStatus ResetStreams(::rtc::ArrayView<const dcsctp::StreamID> streams) override {
    return inner_->ResetStreams(streams);
  }
  size_t buffered_amount(dcsctp::StreamID id) const override { return inner_->buffered_amount(id); }
  size_t buffered_amount_low_threshold(dcsctp::StreamID id) const override {
    return inner_->buffered_amount_low_threshold(id);
  }
  void SetBufferedAmountLowThreshold(dcsctp::StreamID id, size_t bytes) override {
    inner_->SetBufferedAmountLowThreshold(id, bytes);
  }
  absl::optional<dcsctp::Metrics> GetMetrics() const override { return inner_->GetMetrics(); }
  dcsctp::HandoverReadinessStatus GetHandoverReadiness() const override { return inner_->GetHandoverReadiness(); }
  absl::optional<dcsctp::DcSctpSocketHandoverState> GetHandoverStateAndClose() override {
    return inner_->GetHandoverStateAndClose();
  }

 private:
  std::unique_ptr<dcsctp::DcSctpSocketInterface> inner_;
};

class SocketFactory final : public dcsctp::DcSctpSocketFactory {
 public:
  SocketFactory(std::size_t receiveWindow, std::size_t sendBuffer)
      : receiveWindow_(receiveWindow), sendBuffer_(sendBuffer) {}

  std::unique_ptr<dcsctp::DcSctpSocketInterface> Create(absl::string_view logPrefix,
                                                        dcsctp::DcSctpSocketCallbacks& callbacks,
                                                        std::unique_ptr<dcsctp::PacketObserver> observer,
                                                        const dcsctp::DcSctpOptions& given) override {
    dcsctp::DcSctpOptions options = given;
    // Only these two sizes and the low threshold below change. For the 262144-byte default, the
    // threshold is 262144 / 10 * 9 = 235926 bytes, just under an exact 90 % because the division
    // truncates first.
    options.max_receiver_window_buffer_size = receiveWindow_;
    options.max_send_buffer_size = sendBuffer_;
    // The transport tells its channels they may send again when the total
    // falls below this; keep the library's ratio (90 %) of the buffer.
    options.total_buffered_amount_low_threshold = sendBuffer_ / 10 * 9;
    // The base class builds the real socket from the altered options; because the wrapper owns it,
    // dropping the returned socket also unregisters it.
    return std::make_unique<ProbedSocket>(
        dcsctp::DcSctpSocketFactory::Create(logPrefix, callbacks, std::move(observer), options));
  }

 private:
  const std::size_t receiveWindow_;
  const std::size_t sendBuffer_;
};

class TransportFactory final : public webrtc::SctpTransportFactoryInterface {
 public:
  TransportFactory(::rtc::Thread* network, std::size_t receiveWindow, std::size_t sendBuffer)
      : network_(network), receiveWindow_(receiveWindow), sendBuffer_(sendBuffer) {}

  // Runs once per SCTP transport needed; each transport gets a fresh SocketFactory with the same
  // sizes, the stored network thread and the real-time clock.
  std::unique_ptr<cricket::SctpTransportInternal> CreateSctpTransport(
      ::rtc::PacketTransportInternal* transport) override {
    return std::make_unique<webrtc::DcSctpTransport>(network_, transport, webrtc::Clock::GetRealTimeClock(),
                                                     std::make_unique<SocketFactory>(receiveWindow_, sendBuffer_));
  }

 private:
  ::rtc::Thread* const network_;
  const std::size_t receiveWindow_;
  const std::size_t sendBuffer_;
};

}  // namespace

std::unique_ptr<webrtc::SctpTransportFactoryInterface> makeSctpTransportFactory(::rtc::Thread* networkThread,
                                                                               std::size_t receiveWindow,
                                                                               std::size_t sendBuffer) {
  return std::make_unique<TransportFactory>(networkThread, receiveWindow, sendBuffer);
}

// BlockingCall returns only after the lambda has run, so capturing reports by reference is valid
// and the caller gets the full list.
std::vector<SctpSocketReport> sctpSocketReports(::rtc::Thread* networkThread) {
  std::vector<SctpSocketReport> reports;
  networkThread->BlockingCall([&] {
    std::lock_guard lock(socketsMu);
    // The order follows the set's pointer ordering, not creation order.
    for (ProbedSocket* socket : liveSockets) {
      SctpSocketReport report;
      report.receiveWindow = socket->options().max_receiver_window_buffer_size;
      report.sendBuffer = socket->options().max_send_buffer_size;
      // peerReceiveWindow stays 0 when the socket reports no metrics.
      if (auto metrics = socket->GetMetrics()) report.peerReceiveWindow = metrics->peer_rwnd_bytes;
      reports.push_back(report);
    }
  });
  return reports;
}

}  // namespace norvane::rtc
