// A small HTTP and WebSocket server over Beast for loopback use: one I/O
// thread drives every socket; each accepted WebSocket runs its handler on a
// thread of its own, which reads with blocking calls. Writes may come from
// any thread and are bounded by a time limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace norvane::net {

struct HttpRequest {
  std::string method;
  std::string target;  // as sent, query included
  std::string path;    // the target up to '?'
  std::string query;   // after '?', without it
  std::map<std::string, std::string> headers;  // names in lower case
  bool websocketUpgrade = false;

  // The header's value, or "" when absent.
  std::string header(const std::string& lowerName) const;
};

struct HttpResponse {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
};

// What to do with one request: answer it, or accept it as a WebSocket.
struct Route {
  bool upgrade = false;
  HttpResponse response;  // used when not upgrading
};

struct WsMessage {
  bool binary = false;
  std::string data;
};

class WsConn {
 public:
  virtual ~WsConn() = default;
  // Blocks until one whole message arrives, or fails when the connection is
  // closed, broken or its read deadline passes.
  virtual base::Result<WsMessage> read() = 0;
  // One message, or a ping with an empty payload. When the write does not
  // finish within `limit` the connection is closed and the write fails. The
  // bytes are written in place (not copied): the call returns only when the
  // write is over. Callers serialise writes to one connection.
  virtual base::Result<void> writeText(std::string_view text, std::chrono::milliseconds limit) = 0;
  virtual base::Result<void> writeBinary(std::string_view bytes, std::chrono::milliseconds limit) = 0;
  virtual base::Result<void> ping(std::chrono::milliseconds limit) = 0;
  // A read still waiting `after` from now fails and the connection closes.
  virtual void setReadDeadline(std::chrono::milliseconds after) = 0;
  // Runs on the I/O thread for every pong received; must not block.
  virtual void setPongHandler(std::function<void()> handler) = 0;
  virtual void close() = 0;
};

struct ServerOptions {
  std::string host = "127.0.0.1";
  uint16_t port = 0;  // 0: the system chooses
  // Time allowed to read one request's headers, also between requests on a
  // kept-alive connection.
  std::chrono::milliseconds headerTimeout{5000};
  // Largest WebSocket message read; a larger one closes the connection.
  size_t maxMessageSize = 1 << 20;
  std::function<Route(const HttpRequest&)> route;
  // Runs on the connection's own thread; the connection is closed when it returns.
  std::function<void(std::shared_ptr<WsConn>, const HttpRequest&)> onWebSocket;
  // A failed WebSocket handshake after the route accepted it.
  std::function<void(const std::string& error)> onUpgradeError;
};

class Server {
 public:
  // Opens the listener; nothing is served until start().
  static base::Result<std::unique_ptr<Server>> listen(ServerOptions options);
  virtual ~Server() = default;
  virtual uint16_t port() const = 0;
  virtual void start() = 0;
};

}  // namespace norvane::net
