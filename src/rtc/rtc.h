// The WebRTC layer: peer connections carrying data channels only.
//
// This header includes no WebRTC header on purpose: the library behind it is
// built with DCHECKs on and must be compiled without NDEBUG, so only the files
// of src/rtc/ see it and the rest of the program may be built in any mode.
//
// Threads: the library runs every callback on its one signalling thread. We
// never run program code there: every callback of a connection and of its
// channels is handed over to that connection's own executor thread and run
// there one at a time, in order. Handlers may block, take the program's
// locks, send, or close anything (the connection included).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/task.h"

namespace norvane::rtc {

// ---------------------------------------------------------------- the stack

struct StackOptions {
  // Offer only 127.0.0.1 as a local address (tests and benchmarks): host
  // candidates are on loopback only and loopback is no longer ignored.
  bool loopbackOnly = false;
  // dcSCTP's receive window: how much a peer may send before we read it.
  std::size_t sctpReceiveWindow = 4 * 1024 * 1024;
  // dcSCTP's own send buffer, shared by all channels of a connection. Only
  // what overflows it shows up as a channel's buffered amount, so it is kept
  // small: senders that pace by buffered amount then see real back-pressure.
  std::size_t sctpSendBuffer = 256 * 1024;
  // SO_RCVBUF / SO_SNDBUF asked for on every UDP socket (the kernel caps it at
  // net.core.rmem_max / wmem_max). 0 keeps the kernel default, which drops
  // datagrams at about 20 MB/s even on loopback.
  int udpSocketBuffer = 4 * 1024 * 1024;
};

// Starts the process-wide stack (its network, worker and signalling threads,
// a data-channel-only factory, the log sink). Later calls while it runs return
// success and keep the first options. After stopStack it cannot be started
// again in the same process.
base::Result<void> startStack(const StackOptions& options = {});

// Shuts the stack down in a fixed order: refuses new connections, closes every
// live connection and channel, waits (bounded) for their executors to finish,
// releases the factory, stops the signalling, worker and network threads and
// removes the log sink. Call it from a thread of the program, never from
// inside a connection's callback. Harmless when the stack never started.
void stopStack();

bool stackRunning();

// What actually reached the sockets, for diagnostics and tests.
struct SctpSocketReport {
  std::size_t receiveWindow = 0;     // our advertised maximum receive window
  std::size_t sendBuffer = 0;        // our send buffer limit
  std::uint32_t peerReceiveWindow = 0;  // the window the peer last announced
};
struct StackReport {
  int udpReceiveBuffer = 0;  // as the kernel reports it for the last UDP socket
  int udpSendBuffer = 0;
  std::vector<SctpSocketReport> sctpSockets;  // every live SCTP association
};
StackReport stackReport();

// ---------------------------------------------------------------- channels

struct DataChannelOptions {
  bool ordered = true;
  std::optional<int> maxRetransmits;  // none: reliable
};

enum class ChannelState { Connecting, Open, Closing, Closed };
const char* channelStateName(ChannelState state);

class DataChannel {
 public:
  using OpenHandler = std::function<void()>;
  using CloseHandler = std::function<void()>;
  using ErrorHandler = std::function<void(const std::string& error)>;
  // The message bytes and whether they came as text.
  using MessageHandler = std::function<void(std::string data, bool isText)>;

  ~DataChannel();
  DataChannel(const DataChannel&) = delete;
  DataChannel& operator=(const DataChannel&) = delete;

  std::string label() const;

  // A handler set after the event already happened still gets it: a channel
  // the remote side created can open and receive before we see it, so an
  // earlier "open" is delivered when the open handler is set, and messages
  // wait (in order) until the message handler is set.
  void onOpen(OpenHandler handler);
  void onClose(CloseHandler handler);
  void onError(ErrorHandler handler);
  void onMessage(MessageHandler handler);

  // Sends refuse (and leave the channel open) a message larger than the
  // negotiated maximum, a channel that is not open, and a send that would
  // overflow the library's own queue: the library would otherwise accept the
  // message and then silently close the channel.
  base::Result<void> sendText(std::string_view text);
  base::Result<void> sendBinary(std::string_view bytes);

  ChannelState readyState() const;
  std::uint64_t bufferedAmount() const;
  // 262144 when the remote description announced a=max-message-size (or the
  // smaller value it announced), else 65536.
  std::size_t maxMessageSize() const;

  // Closes the channel; no handler of it runs afterwards. Safe from any
  // thread, also from inside its own handlers; repeated calls do nothing.
  void close();

  struct Impl;
  explicit DataChannel(std::unique_ptr<Impl> impl);
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------- connections

struct IceServer {
  std::vector<std::string> urls;
  std::string username;
  std::string credential;
};

enum class TransportPolicy { All, RelayOnly };

struct PeerConnectionConfig {
  std::vector<IceServer> iceServers;
  TransportPolicy policy = TransportPolicy::All;
  std::chrono::milliseconds disconnectedTimeout{30000};  // no answer to checks
  std::chrono::milliseconds failedTimeout{60000};        // then given up
  std::chrono::milliseconds keepAliveInterval{5000};     // checks on a good path
};

enum class SdpType { Offer, Answer };

// The route in use: mode "TURN", "P2P" (ip = the remote address) or "—".
struct Route {
  std::string mode = "—";
  std::string ip;
  // "TURN", "P2P 1.2.3.4" or "—".
  std::string text() const;
};

struct CandidatePairInfo {
  std::string id, localId, remoteId, state;
  bool nominated = false;
  bool selected = false;  // the transport's selected pair
};
struct CandidateInfo {
  std::string id, type, protocol, ip;
  int port = 0;
  bool local = false;
};
struct IceReport {
  Route route;
  std::vector<CandidatePairInfo> pairs;
  std::vector<CandidateInfo> candidates;
};

class PeerConnection : public std::enable_shared_from_this<PeerConnection> {
 public:
  // The candidate as the standard JSON dictionary text
  // {"candidate","sdpMid","sdpMLineIndex","usernameFragment"}.
  using CandidateHandler = std::function<void(const std::string& candidateJson)>;
  // "new", "checking", "connected", "completed", "disconnected", "failed", "closed".
  using StateHandler = std::function<void(const std::string& state)>;
  using ChannelHandler = std::function<void(std::shared_ptr<DataChannel> channel)>;

  // Needs a running stack. The configuration is checked by the library
  // ("Invalid ICE configuration" and the like come back as errors).
  static base::Result<std::shared_ptr<PeerConnection>> create(const PeerConnectionConfig& config);

  ~PeerConnection();
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  // Handlers; set them before the descriptions are applied.
  void onLocalCandidate(CandidateHandler handler);
  void onIceState(StateHandler handler);
  void onDataChannel(ChannelHandler handler);

  base::Result<std::shared_ptr<DataChannel>> createDataChannel(const std::string& label,
                                                               const DataChannelOptions& options = {});

  // Each blocks the calling thread until the library answers. Handlers never
  // run on the library's thread, so calling these with a program lock held
  // cannot stall the stack.
  base::Result<std::string> createOffer();
  base::Result<std::string> createAnswer();
  base::Result<void> setLocalDescription(SdpType type, const std::string& sdp);
  base::Result<void> setRemoteDescription(SdpType type, const std::string& sdp);

  // Fires once, when candidate gathering is complete.
  std::shared_ptr<base::OneShot> gatheringComplete() const;
  // The current local description with the candidates gathered so far.
  base::Result<std::string> localDescription() const;

  // A remote candidate as the JSON dictionary text. Candidates that arrive
  // before the remote description are kept and added right after it.
  base::Result<void> addRemoteCandidate(std::string_view candidateJson);

  std::string iceState() const;
  base::Result<IceReport> iceReport(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // The route of the transport's selected candidate pair ("—" when none).
  Route route() const;

  // Closes the connection and its channels; no handler runs afterwards.
  // Safe from any thread, also from inside a handler; repeated calls do nothing.
  void close();
  bool closed() const;

  struct Impl;
  explicit PeerConnection(std::unique_ptr<Impl> impl);
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace norvane::rtc
