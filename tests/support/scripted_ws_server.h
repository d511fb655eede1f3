// A WebSocket server for client tests, on 127.0.0.1, written on plain
// sockets (and OpenSSL for wss) so that a test controls every frame: it
// records what the client sends, sends text, binary and ping frames, answers
// pings or not, stops reading, and drops the TCP connection abruptly.
//
// One connection is served at a time; a later client waits in the backlog
// until the current one ends.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace norvane::testing {

// One received frame: data messages reassembled from their fragments,
// control frames as they came.
struct WsFrame {
  enum Opcode { kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10 };
  int opcode = 0;
  std::string payload;
};

class ScriptedWsServer {
 public:
  struct Options {
    bool handshake = true;     // false: accept the TCP connection and stay silent
    int handshakeStatus = 101;  // anything else: answer with that HTTP status and close
    bool answerPings = true;
    std::chrono::milliseconds pingEvery{0};  // > 0: ping the client with "tick-N" payloads
    std::string certPem;  // both set: serve wss
    std::string keyPem;
  };

  ScriptedWsServer();
  explicit ScriptedWsServer(Options options);
  ~ScriptedWsServer();
  ScriptedWsServer(const ScriptedWsServer&) = delete;
  ScriptedWsServer& operator=(const ScriptedWsServer&) = delete;

  uint16_t port() const { return port_; }
  // "ws://127.0.0.1:<port>/ws" (wss when serving TLS).
  std::string url(const std::string& host = "127.0.0.1", const std::string& path = "/ws") const;

  // Waits until a client has completed the WebSocket handshake.
  bool waitForClient(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // The raw handshake request of the current (or last) client.
  std::string requestHead() const;
  // TLS handshakes that failed (for example because the client refused the certificate).
  int tlsFailures() const { return tlsFailures_; }

  // Frames to the current client; false when there is none.
  bool sendText(std::string_view text);
  bool sendBinary(std::string_view bytes);
  bool sendPing(std::string_view payload);
  void stopPinging() { pingEvery_ = std::chrono::milliseconds(0); }
  // Shuts the TCP connection down without a close frame.
  void closeAbruptly();
  // While paused the server reads nothing, so the client's writes pile up.
  void pauseReading(bool paused);
  // Bytes the kernel holds for the server, unread (meaningful while paused).
  size_t unreadBytes() const;

  std::vector<WsFrame> frames() const;
  std::vector<std::string> texts() const;
  size_t count(int opcode) const;
  // The current connection has ended: the client closed it, it failed, or
  // closeAbruptly dropped it.
  bool connectionEnded() const;

 private:
  void acceptLoop();
  void pingLoop();
  void serve(int fd);
  bool handshake(std::string& rest);
  bool readSome(std::string& into);
  bool writeAll(std::string_view bytes);
  bool sendFrame(int opcode, std::string_view payload);
  // Consumes whole frames from `buffer`; false on a frame too large to take.
  bool parseFrames(std::string& buffer);
  void record(WsFrame frame);

  Options options_;
  int listenFd_ = -1;
  int wakePipe_[2] = {-1, -1};
  uint16_t port_ = 0;
  SSL_CTX* tlsCtx_ = nullptr;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> paused_{false};
  std::atomic<std::chrono::milliseconds> pingEvery_;
  std::atomic<int> tlsFailures_{0};

  // mu_ guards the current connection and what was recorded.
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  int connFd_ = -1;
  SSL* connSsl_ = nullptr;
  bool connected_ = false;  // handshake done, connection still up
  bool gone_ = false;
  std::string requestHead_;
  std::vector<WsFrame> frames_;
  // ioMu_ serialises writes (and, for TLS, every use of the SSL object).
  std::mutex ioMu_;
  // The connection being served: written only by the serving thread, and
  // read by other threads only while they hold ioMu_.
  int curFd_ = -1;
  SSL* curSsl_ = nullptr;
  // Message being reassembled from fragments (serving thread only).
  int messageOpcode_ = 0;
  std::string message_;

  std::thread acceptThread_;
  std::thread pingThread_;
};

}  // namespace norvane::testing
