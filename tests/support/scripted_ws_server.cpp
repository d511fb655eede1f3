/*
 * Runs a loopback WebSocket server for tests. The accept thread serves one client at a time
 * through TCP setup, optional TLS, the HTTP upgrade and frame reading. Incoming frames are
 * recorded for tests to inspect. The ping thread and test threads send frames into the same
 * connection. mu_ guards what tests read and is signalled through cv_. ioMu_ serialises writes and
 * every SSL call so frames from different threads never interleave. A byte on the wake pipe ends
 * every poll so both threads exit and can be joined.
 */
#include "support/scripted_ws_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "base/base64.h"
#include "base/text.h"
#include "support/waitfor.h"

namespace norvane::testing {
namespace {

// Cap on one frame's payload and on a reassembled message (256 MiB); a larger one drops the
// connection.
constexpr size_t kMaxMessage = 256u << 20;
// Poll period that lets reading and paused loops re-check the pause flag and the wake pipe.
constexpr int kPollMs = 20;

// The handshake answer is the base64 SHA-1 digest of the client key followed by the fixed GUID the
// WebSocket protocol defines.
std::string acceptKey(const std::string& key) {
  std::string input = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha1(), nullptr);
  return base::base64Encode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

// The match requires a preceding CRLF, so the request line never matches. start skips CRLF, name
// and colon. For "\r\nHost: x\r\n" it lands on " x", which trims to "x". Without a closing CRLF
// the value runs to the end of the head.
std::string headerValue(const std::string& head, const std::string& name) {
  std::string lower = base::toLower(head);
  size_t at = lower.find("\r\n" + base::toLower(name) + ":");
  if (at == std::string::npos) return {};
  size_t start = at + name.size() + 3;
  size_t end = head.find("\r\n", start);
  return base::trimSpace(head.substr(start, end - start));
}

SSL_CTX* makeServerContext(const std::string& certPem, const std::string& keyPem) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) throw std::runtime_error("scripted server: SSL_CTX_new");
  BIO* certBio = BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size()));
  BIO* keyBio = BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size()));
  X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
  // The context takes its own references to the certificate and key, so the local ones are freed
  // on both paths.
  bool ok = cert && key && SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);
  BIO_free(certBio);
  BIO_free(keyBio);
  if (!ok) {
    SSL_CTX_free(ctx);
    throw std::runtime_error("scripted server: bad certificate or key");
  }
  return ctx;
}

}  // namespace

ScriptedWsServer::ScriptedWsServer() : ScriptedWsServer(Options{}) {}

ScriptedWsServer::ScriptedWsServer(Options options) : options_(std::move(options)), pingEvery_(options_.pingEvery) {
  if (!options_.certPem.empty() && !options_.keyPem.empty()) {
    tlsCtx_ = makeServerContext(options_.certPem, options_.keyPem);
  }
  if (::pipe2(wakePipe_, O_CLOEXEC) != 0) throw std::runtime_error("scripted server: pipe");
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // A fixed, small receive buffer (no kernel auto-tuning), inherited by every
  // accepted connection, so that a paused server stalls a client's writer
  // after a predictable amount of data.
  int receiveBuffer = 64 * 1024;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  // The zero-initialised address has port 0, so the kernel picks a free port and getsockname reads
  // it back.
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 8) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("scripted server: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  // The threads start last, once the listening socket, wake pipe and port are ready.
  acceptThread_ = std::thread([this] { acceptLoop(); });
  pingThread_ = std::thread([this] { pingLoop(); });
}

ScriptedWsServer::~ScriptedWsServer() {
  stopping_ = true;
  char byte = 1;
  // The wake pipe is never drained, so it stays readable for every later poll in both threads.
  [[maybe_unused]] ssize_t n = ::write(wakePipe_[1], &byte, 1);
  {
    std::lock_guard lock(mu_);
    // The shutdown makes a serve thread blocked in reading or writing return, so acceptThread_ can
    // be joined.
    if (connFd_ >= 0) ::shutdown(connFd_, SHUT_RDWR);
  }
  acceptThread_.join();
  pingThread_.join();
  ::close(listenFd_);
  ::close(wakePipe_[0]);
  ::close(wakePipe_[1]);
  if (tlsCtx_) SSL_CTX_free(tlsCtx_);
}

std::string ScriptedWsServer::url(const std::string& host, const std::string& path) const {
  return (tlsCtx_ ? "wss://" : "ws://") + host + ":" + std::to_string(port_) + path;
}

bool ScriptedWsServer::waitForClient(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [this] { return connected_; });
}

std::string ScriptedWsServer::requestHead() const {
  std::lock_guard lock(mu_);
  return requestHead_;
}

bool ScriptedWsServer::sendText(std::string_view text) { return sendFrame(WsFrame::kText, text); }
bool ScriptedWsServer::sendBinary(std::string_view bytes) { return sendFrame(WsFrame::kBinary, bytes); }
bool ScriptedWsServer::sendPing(std::string_view payload) { return sendFrame(WsFrame::kPing, payload); }

void ScriptedWsServer::closeAbruptly() {
  std::lock_guard lock(mu_);
  // Only a shutdown here: the serving thread sees its next read fail and closes the descriptor
  // itself.
  if (connFd_ >= 0) ::shutdown(connFd_, SHUT_RDWR);
}

void ScriptedWsServer::pauseReading(bool paused) { paused_ = paused; }

size_t ScriptedWsServer::unreadBytes() const {
  std::lock_guard lock(mu_);
  int n = 0;
  // FIONREAD reports bytes waiting in the socket's receive queue; 0 without a connection.
  if (connFd_ < 0 || ::ioctl(connFd_, FIONREAD, &n) != 0) return 0;
  return static_cast<size_t>(n);
}

std::vector<WsFrame> ScriptedWsServer::frames() const {
  std::lock_guard lock(mu_);
  return frames_;
}

std::vector<std::string> ScriptedWsServer::texts() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& f : frames_) {
    if (f.opcode == WsFrame::kText) out.push_back(f.payload);
  }
  return out;
}

size_t ScriptedWsServer::count(int opcode) const {
  std::lock_guard lock(mu_);
  size_t n = 0;
  for (const auto& f : frames_) n += f.opcode == opcode;
  return n;
}

bool ScriptedWsServer::connectionEnded() const {
  std::lock_guard lock(mu_);
  return gone_;
}

void ScriptedWsServer::acceptLoop() {
  while (!stopping_) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) break;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    // serve runs on this thread, which is why a second client waits in the listen backlog.
    if (fd >= 0) serve(fd);
  }
}

void ScriptedWsServer::pingLoop() {
  int n = 0;
  while (!stopping_) {
    auto every = pingEvery_.load();
    pollfd wake{wakePipe_[0], POLLIN, 0};
    ::poll(&wake, 1, every.count() > 0 ? static_cast<int>(every.count()) : kPollMs);
    if (stopping_) break;
    // The counter is not reset between connections. With no client, sendPing returns false and the
    // tick is lost.
    if (pingEvery_.load().count() > 0) sendPing("tick-" + std::to_string(++n));
  }
}

void ScriptedWsServer::serve(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // The receive time-out keeps SSL_accept and reads from blocking forever on a silent peer.
  timeval fiveSeconds{5, 0};  // a TLS peer that goes quiet mid-handshake
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &fiveSeconds, sizeof fiveSeconds);
  {
    // Each new connection starts with an empty record, so frames and requestHead describe only
    // this client.
    std::lock_guard lock(mu_);
    connFd_ = fd;
    gone_ = false;
    requestHead_.clear();
    frames_.clear();
  }
  curFd_ = fd;
  messageOpcode_ = 0;
  message_.clear();

  std::string buffer;
  bool up = true;
  if (!options_.handshake) {
    // Silent: read and discard until the client gives up.
    while (readSome(buffer)) buffer.clear();
    up = false;
  }
  if (up && tlsCtx_) {
    SSL* ssl = SSL_new(tlsCtx_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
      ++tlsFailures_;
      ERR_clear_error();
      SSL_free(ssl);
      up = false;
    } else {
      std::lock_guard io(ioMu_);
      curSsl_ = ssl;
    }
  }
  if (up && handshake(buffer)) {
    {
      std::lock_guard lock(mu_);
      connected_ = true;
    }
    cv_.notify_all();
    for (;;) {
      if (paused_) {
        pollfd wake{wakePipe_[0], POLLIN, 0};
        // While paused, the loop leaves only when the server stops.
        if (::poll(&wake, 1, kPollMs) > 0) break;
        continue;
      }
      if (!readSome(buffer)) break;
      if (!parseFrames(buffer)) break;
    }
  }

  // ioMu_ is taken before tearing down, so a sender mid-write finishes before the descriptor
  // closes or the SSL object is freed. Later senders see connected_ false. The lock order is ioMu_
  // then mu_, as in sendFrame.
  std::lock_guard io(ioMu_);
  {
    std::lock_guard lock(mu_);
    connected_ = false;
    gone_ = true;
    connFd_ = -1;
  }
  cv_.notify_all();
  if (curSsl_) {
    SSL_free(curSsl_);
    curSsl_ = nullptr;
  }
  curFd_ = -1;
  ::close(fd);
}

bool ScriptedWsServer::handshake(std::string& buffer) {
  size_t end;
  while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
    // The head may be at most 16384 bytes; bytes after the blank line stay in buffer for
    // parseFrames.
    if (buffer.size() > 16384 || !readSome(buffer)) return false;
  }
  std::string head = buffer.substr(0, end + 4);
  buffer.erase(0, end + 4);
  {
    std::lock_guard lock(mu_);
    requestHead_ = head;
  }
  std::lock_guard io(ioMu_);
  if (options_.handshakeStatus != 101) {
    writeAll(fmt::format("HTTP/1.1 {} Refused\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                         options_.handshakeStatus));
    return false;
  }
  std::string key = headerValue(head, "Sec-WebSocket-Key");
  // A request without a key gets no answer; the connection is simply closed.
  if (key.empty()) return false;
  return writeAll("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: " +
                  acceptKey(key) + "\r\n\r\n");
}

// Appends what is available. True when something was read or nothing was
// waiting yet; false when the connection ended or the server stops.
bool ScriptedWsServer::readSome(std::string& into) {
  char chunk[65536];
  // Data already decrypted inside the SSL object does not show up on the socket, so poll is
  // skipped when some is pending.
  if (!(curSsl_ && SSL_pending(curSsl_) > 0)) {
    pollfd fds[2] = {{curFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    int ready = ::poll(fds, 2, kPollMs);
    if (ready < 0) return errno == EINTR;
    if (fds[1].revents != 0) return false;
    // A poll time-out returns true with nothing read, so callers regain control every kPollMs.
    if (ready == 0) return true;
  }
  ssize_t n;
  if (curSsl_) {
    std::lock_guard io(ioMu_);
    n = SSL_read(curSsl_, chunk, sizeof chunk);
    if (n <= 0) ERR_clear_error();
  } else {
    n = ::recv(curFd_, chunk, sizeof chunk, 0);
  }
  if (n <= 0) return false;
  into.append(chunk, static_cast<size_t>(n));
  return true;
}

// Caller holds ioMu_.
bool ScriptedWsServer::writeAll(std::string_view bytes) {
  if (curFd_ < 0) return false;
  while (!bytes.empty()) {
    ssize_t n;
    if (curSsl_) {
      n = SSL_write(curSsl_, bytes.data(), static_cast<int>(bytes.size()));
      if (n <= 0) ERR_clear_error();
    } else {
      // MSG_NOSIGNAL turns a write to a dropped peer into an error instead of SIGPIPE.
      n = ::send(curFd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    if (n <= 0) return false;
    // Partial writes are resumed from where they stopped.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool ScriptedWsServer::sendFrame(int opcode, std::string_view payload) {
  std::string frame;
  frame.push_back(static_cast<char>(0x80 | opcode));
  // Server frames are unmasked and always final. A 300-byte payload gets length byte 126 followed
  // by 0x01 0x2c.
  if (payload.size() < 126) {
    frame.push_back(static_cast<char>(payload.size()));
  } else if (payload.size() <= 0xffff) {
    frame.push_back(126);
    frame.push_back(static_cast<char>(payload.size() >> 8));
    frame.push_back(static_cast<char>(payload.size() & 0xff));
  } else {
    frame.push_back(127);
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((payload.size() >> shift) & 0xff));
  }
  frame.append(payload);
  // connected_ is checked while ioMu_ is held, so serve cannot tear the connection down between
  // the check and the write.
  std::lock_guard io(ioMu_);
  {
    std::lock_guard lock(mu_);
    if (!connected_) return false;
  }
  return writeAll(frame);
}

bool ScriptedWsServer::parseFrames(std::string& buffer) {
  size_t offset = 0;
  for (;;) {
    std::string_view rest(buffer.data() + offset, buffer.size() - offset);
    if (rest.size() < 2) break;
    auto byte = [&](size_t i) { return static_cast<uint8_t>(rest[i]); };
    bool fin = (byte(0) & 0x80) != 0;
    int opcode = byte(0) & 0x0f;
    bool masked = (byte(1) & 0x80) != 0;
    uint64_t length = byte(1) & 0x7f;
    size_t pos = 2;
    if (length == 126) {
      // A header not yet complete breaks out and waits for more bytes; the partial frame stays in
      // buffer.
      if (rest.size() < 4) break;
      length = (uint64_t{byte(2)} << 8) | byte(3);
      pos = 4;
    } else if (length == 127) {
      if (rest.size() < 10) break;
      length = 0;
      for (size_t i = 2; i < 10; ++i) length = (length << 8) | byte(i);
      pos = 10;
    }
    // Checking the length before using it keeps pos + length from overflowing.
    if (length > kMaxMessage) return false;
    uint8_t mask[4] = {0, 0, 0, 0};
    if (masked) {
      if (rest.size() < pos + 4) break;
      for (size_t i = 0; i < 4; ++i) mask[i] = byte(pos + i);
      pos += 4;
    }
    if (rest.size() < pos + length) break;
    std::string payload(rest.substr(pos, length));
    // Without a mask the key stays all zero, so the XOR leaves the payload unchanged.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
    offset += pos + length;

    if (opcode >= 8) {
      // The pong goes out on the serving thread, which holds neither lock here. A close frame is
      // only recorded and does not end the loop.
      if (opcode == WsFrame::kPing && options_.answerPings) sendFrame(WsFrame::kPong, payload);
      record(WsFrame{opcode, std::move(payload)});
      continue;
    }
    // Opcode 0 is a continuation and appends to the message in progress; any other data opcode
    // starts a new one.
    if (opcode != 0) {
      messageOpcode_ = opcode;
      message_.clear();
    }
    if (message_.size() + payload.size() > kMaxMessage) return false;
    message_ += payload;
    if (fin) {
      record(WsFrame{messageOpcode_, std::move(message_)});
      message_.clear();
    }
  }
  // Only whole frames are consumed; any trailing partial frame waits for the next read.
  buffer.erase(0, offset);
  return true;
}

void ScriptedWsServer::record(WsFrame frame) {
  {
    std::lock_guard lock(mu_);
    frames_.push_back(std::move(frame));
  }
  cv_.notify_all();
}

}  // namespace norvane::testing
