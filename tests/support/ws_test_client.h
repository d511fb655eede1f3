// A small synchronous WebSocket client for end-to-end tests: blocking
// connect and send, receive with a time-out. Its network work runs on a
// thread of its own, which also answers the server's pings.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"

namespace norvane::testing {

class WsTestClient {
 public:
  // Connects to ws://host:port<path>.
  static base::Result<std::unique_ptr<WsTestClient>> connect(
      const std::string& host, uint16_t port, const std::string& path = "/ws",
      std::chrono::milliseconds timeout = std::chrono::seconds(5));
  ~WsTestClient();
  WsTestClient(const WsTestClient&) = delete;
  WsTestClient& operator=(const WsTestClient&) = delete;

  // Sends one text message and waits until it is written.
  bool sendText(const std::string& text);
  bool send(const base::Json& message) { return sendText(base::dumpJson(message)); }

  // One received message and whether it came as a binary message.
  struct Message {
    std::string data;
    bool binary = false;
  };
  // The next received message of either kind, or none after the time-out or once closed.
  std::optional<Message> receiveMessage(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // The next received message, or none after the time-out or once closed.
  std::optional<std::string> receiveText(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // The next received message parsed as JSON (invalid JSON gives a discarded value).
  std::optional<base::Json> receive(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Skips messages until one of `type` arrives.
  std::optional<base::Json> receiveType(const std::string& type,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Whether the server closed the connection (or it failed).
  bool closed() const;
  bool waitClosed(std::chrono::milliseconds timeout);
  // WebSocket pings received from the server so far.
  int pings() const;

  // A clean WebSocket close.
  void close();
  // Drops the TCP connection without a close frame, like a crashed client.
  void abort();

 private:
  struct Impl;
  explicit WsTestClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

struct HttpResult {
  int status = 0;
  std::string body;
  std::string contentType;
};

// One GET (or HEAD) request with a raw request target; none on a transport
// failure or time-out.
std::optional<HttpResult> httpRequest(const std::string& host, uint16_t port, const std::string& target,
                                      const std::string& method = "GET",
                                      std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace norvane::testing
