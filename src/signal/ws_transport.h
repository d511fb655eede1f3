// The WebSocket connection under a relay client, plain (ws) or over TLS
// (wss), behind one small interface so that the client's pumps are written
// once. Every call and every completion runs on the owning io_context's one
// thread: a Beast stream is not thread-safe.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "signal/relay_url.h"

namespace norvane::signal::detail {

using ErrorCode = boost::system::error_code;

class WsTransport {
 public:
  // `stage` names the step that failed ("resolve", "connect", "tls",
  // "websocket handshake"); `detail` adds what TLS verification reported.
  using OpenDone = std::function<void(ErrorCode ec, const char* stage, std::string detail)>;
  using ReadDone = std::function<void(ErrorCode ec, std::string message)>;
  using WriteDone = std::function<void(ErrorCode ec)>;

  virtual ~WsTransport() = default;

  // Resolves, connects, runs the TLS handshake for wss, then the WebSocket
  // handshake: no extra headers, no subprotocol, no compression. Beast's own
  // time-outs are off; the caller's deadline calls closeSocket().
  virtual void asyncOpen(const RelayUrl& url, OpenDone done) = 0;
  // Reads one whole message, text or binary. Pings from the peer are
  // answered with a pong carrying the same payload while a read is pending.
  virtual void asyncRead(ReadDone done) = 0;
  // Writes one text frame; `text` must stay unchanged until `done`.
  virtual void asyncWriteText(const std::string& text, WriteDone done) = 0;
  // Writes a ping with an empty payload.
  virtual void asyncPing(WriteDone done) = 0;
  // Called for every ping frame the peer sends.
  virtual void setPingObserver(std::function<void()> observer) = 0;
  // Closes the TCP connection at once, without a WebSocket close frame;
  // every pending operation then completes with an error.
  virtual void closeSocket() = 0;
};

// `tls` is required for wss URLs and must outlive the transport.
std::unique_ptr<WsTransport> makeWsTransport(boost::asio::io_context& ioc, const RelayUrl& url,
                                             boost::asio::ssl::context* tls, size_t maxMessageBytes);

}  // namespace norvane::signal::detail
