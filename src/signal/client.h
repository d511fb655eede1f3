// Client: one WebSocket connection to the relay server, used by the host's
// registration and by every viewer session.
//
// It sends SignalMessage records as JSON text frames through a bounded queue
// that never blocks its callers, hands every received message to `onMsg` one
// at a time in arrival order, and keeps the connection alive with WebSocket
// pings. The relay must ping the client: only the relay's pings move the
// read deadline, so a relay silent at the WebSocket level for longer than
// the read time-out is dropped.
//
// Threads: each client runs one I/O thread (dial, reads, writes, pings,
// pongs and timers, all on it, so frames never interleave) and one reader
// thread that decodes messages and calls `onMsg`. A slow handler therefore
// delays later messages and the answers to the relay's pings, but never the
// writing of queued messages.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/result.h"
#include "base/task.h"
#include "protocol/signal_message.h"

namespace norvane::signal {

// Receives one decoded message, owned by the handler from then on. Runs on
// the client's reader thread; an exception escaping it is logged as "PANIC
// in signal message handler: ..." and the connection goes on. It may call
// Send and Close of its own client, but should not capture a strong
// reference to it (the client owns its handler: that would keep it alive).
using OnMessage = std::function<void(protocol::SignalMessage)>;

// How many encoded messages may wait for the writer.
inline constexpr size_t kSendQueueCapacity = 256;

struct ClientOptions {
  // Dial, TLS and WebSocket handshake together.
  std::chrono::milliseconds handshakeTimeout{std::chrono::seconds(10)};
  // How often the client pings the relay.
  std::chrono::milliseconds pingInterval{std::chrono::seconds(15)};
  // How long the connection lives without a ping from the relay.
  std::chrono::milliseconds readTimeout{std::chrono::seconds(30)};
  // Largest message accepted from the relay; a bigger one ends the
  // connection. Relay messages are SDP-sized, far below this.
  size_t maxMessageBytes = 4u << 20;
  // A PEM certificate trusted in addition to the system store, for wss test
  // servers with their own certificate. Empty in the product.
  std::string extraTrustAnchorPem;
};

class Client;

// Dials `url` (ws:// or wss://; wss checks the certificate and host name
// against the system trust store) and returns the open client. A failure
// (refused, timed out, bad handshake, untrusted certificate) is returned as
// is; nothing is retried here. `onMsg` may be empty, and may already be
// called before Connect returns.
base::Result<std::shared_ptr<Client>> Connect(const std::string& url, OnMessage onMsg,
                                              const ClientOptions& options = {});

class Client {
 public:
  // Closes the client (if still open) and waits for its I/O thread, which
  // never runs user code. The reader thread is waited for only when it is
  // idle: a client may be released from inside its own handler, or while
  // the handler waits for a lock the releasing thread holds.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Queues one message for the writer without ever blocking. Fails only
  // when the message cannot be encoded; when the client is closed or the
  // queue is full the message is dropped (and logged) and Send succeeds.
  // Messages of one caller reach the wire in the order of their Send calls.
  base::Result<void> Send(const protocol::SignalMessage& msg);

  // Closes the TCP connection without a WebSocket close frame and fires
  // Done. Later calls do nothing. Safe from any thread, the handler
  // included; never blocks.
  void Close();

  bool IsClosed() const;

  // Fires exactly once, when the client closes: by Close, a failed read
  // (peer gone, read deadline passed) or a failed write.
  std::shared_ptr<const base::OneShot> Done() const;

 private:
  struct State;
  friend base::Result<std::shared_ptr<Client>> Connect(const std::string& url, OnMessage onMsg,
                                                       const ClientOptions& options);
  Client(std::shared_ptr<State> state, std::thread ioThread, std::thread readerThread);

  std::shared_ptr<State> state_;
  std::thread ioThread_;
  std::thread readerThread_;
};

}  // namespace norvane::signal
