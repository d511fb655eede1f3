/*
 * Serves HTTP and WebSocket on one Boost.Asio I/O thread, with each accepted socket on its own
 * strand. An HttpSession reads a request, asks the route callback what to do, and then either
 * answers it and reads the next request, or hands its stream to a WsConnImpl. Once that handshake
 * succeeds, onWebSocket runs on a detached thread of its own. WsConnImpl turns blocking calls from
 * that thread into strand operations and waits on a promise. Runtime is shared by all of them: it
 * tracks every live session and connection through weak pointers and counts handler threads, so
 * the server's destructor can close everything, wait for the threads and then join the I/O thread.
 */
#include "net/server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "base/task.h"
#include "base/text.h"

namespace norvane::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Something the server closes when it goes away.
class Closable {
 public:
  virtual ~Closable() = default;
  virtual void close() = 0;
};

// What the I/O thread, the sessions and the connection threads share.
struct Runtime {
  // Run only by the server's single thread, inside start().
  asio::io_context io;
  // Keeps the I/O thread running while connection threads may still post
  // to it; released only when they have all ended.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::mutex mu;  // guards everything below
  std::condition_variable cv;
  // Weak pointers, so tracking never keeps a session or connection alive; each destructor removes
  // its own entry.
  std::map<uint64_t, std::weak_ptr<Closable>> live;
  uint64_t nextId = 0;
  // Incremented before each handler thread starts and decremented when it ends, always under mu;
  // cv wakes the waiting destructor.
  int handlerThreads = 0;

  // Ids start at 1 because of the pre-increment, so an object left at id 0 was never tracked, and
  // untrack(0) erases nothing.
  uint64_t track(const std::shared_ptr<Closable>& c) {
    std::lock_guard lock(mu);
    live[++nextId] = c;
    return nextId;
  }
  void untrack(uint64_t id) {
    std::lock_guard lock(mu);
    live.erase(id);
  }
};

// One accepted WebSocket. Its public calls block the calling thread, while the stream, timer,
// buffer and pong handler are touched only on the connection's strand.
class WsConnImpl final : public WsConn, public Closable, public std::enable_shared_from_this<WsConnImpl> {
 public:
  WsConnImpl(std::shared_ptr<Runtime> rt, beast::tcp_stream stream, size_t maxMessage)
      : rt_(std::move(rt)), ws_(std::move(stream)), timer_(ws_.get_executor()) {
    ws_.read_message_max(maxMessage);
    // Beast's handshake and idle timeouts and its keep-alive pings are turned off; the only read
    // deadline is timer_, armed through setReadDeadline.
    ws_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                   websocket::stream_base::none(), false});
    // The callback lives inside ws_ and runs only during a read, which holds
    // the connection alive: a plain pointer avoids a reference cycle.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong && pongHandler_) {
        base::runGuarded("ws-pong", pongHandler_);
      }
    });
  }
  ~WsConnImpl() override { rt_->untrack(id_); }

  void setId(uint64_t id) { id_ = id; }

  // The request is moved into a shared_ptr that the completion handler holds, because async_accept
  // keeps reading it until the handshake ends.
  void accept(http::request<http::string_body> req, std::function<void(beast::error_code)> done) {
    auto self = shared_from_this();
    auto held = std::make_shared<http::request<http::string_body>>(std::move(req));
    ws_.async_accept(*held, [self, held, done = std::move(done)](beast::error_code ec) { done(ec); });
  }

  // Blocks on a future that the strand fulfils, so it must not be called on the I/O thread: that
  // thread would wait for a handler only it can run.
  base::Result<WsMessage> read() override {
    if (closed_) return base::makeError("use of closed connection");
    auto p = std::make_shared<std::promise<base::Result<WsMessage>>>();
    auto f = p->get_future();
    auto self = shared_from_this();
    asio::post(ws_.get_executor(), [self, p] {
      self->buf_.clear();
      self->ws_.async_read(self->buf_, [self, p](beast::error_code ec, size_t) {
        if (ec) {
          // A deadline closes the socket, so the read fails with a socket error; deadlinePassed_
          // replaces that message with "i/o timeout".
          p->set_value(base::makeError(self->deadlinePassed_ ? std::string("i/o timeout") : ec.message()));
          return;
        }
        WsMessage m;
        // The frame type of the last message received decides the flag.
        m.binary = !self->ws_.got_text();
        m.data = beast::buffers_to_string(self->buf_.data());
        self->buf_.clear();
        p->set_value(std::move(m));
      });
    });
    return f.get();
  }

  base::Result<void> writeText(std::string_view text, std::chrono::milliseconds limit) override {
    return write(kindText, text, limit);
  }
  base::Result<void> writeBinary(std::string_view bytes, std::chrono::milliseconds limit) override {
    return write(kindBinary, bytes, limit);
  }
  base::Result<void> ping(std::chrono::milliseconds limit) override { return write(kindPing, {}, limit); }

  // expires_after cancels any pending wait, whose handler then sees an error and returns. For
  // example, 30 s set and renewed with 30 s after 10 s means the deadline falls 40 s from the
  // start.
  void setReadDeadline(std::chrono::milliseconds after) override {
    auto self = shared_from_this();
    asio::dispatch(ws_.get_executor(), [self, after] {
      if (self->closed_) return;
      self->timer_.expires_after(after);
      self->timer_.async_wait([self](beast::error_code ec) {
        if (ec) return;  // renewed or cancelled
        self->deadlinePassed_ = true;
        self->closeHere();
      });
    });
  }

  // Assigned on the strand because the control callback reads pongHandler_ there.
  void setPongHandler(std::function<void()> handler) override {
    auto self = shared_from_this();
    asio::dispatch(ws_.get_executor(), [self, h = std::move(handler)]() mutable { self->pongHandler_ = std::move(h); });
  }

  // closed_ is set before the dispatch, so later read and write calls fail at once without waiting
  // for the strand.
  void close() override {
    closed_ = true;
    auto self = shared_from_this();
    asio::dispatch(ws_.get_executor(), [self] { self->closeHere(); });
  }

 private:
  enum Kind { kindText, kindBinary, kindPing };

  // The buffer refers to the caller's bytes, so the call waits for the operation to finish before
  // returning, even after a timeout.
  base::Result<void> write(Kind kind, std::string_view data, std::chrono::milliseconds limit) {
    if (closed_) return base::makeError("use of closed connection");
    auto p = std::make_shared<std::promise<beast::error_code>>();
    auto f = p->get_future();
    auto self = shared_from_this();
    asio::post(ws_.get_executor(), [self, p, data, kind] {
      if (self->writing_) {
        // An earlier write ran out of time and is still being torn down.
        p->set_value(asio::error::in_progress);
        return;
      }
      self->writing_ = true;
      // Clears writing_ before fulfilling the promise, so the next write posted by the caller
      // finds the flag down.
      auto done = [self, p](beast::error_code ec, size_t = 0) {
        self->writing_ = false;
        p->set_value(ec);
      };
      if (kind == kindPing) {
        self->ws_.async_ping({}, [done](beast::error_code ec) { done(ec); });
      } else {
        // The binary flag is set before each message because text and binary writes share one
        // stream.
        self->ws_.binary(kind == kindBinary);
        self->ws_.async_write(asio::buffer(data.data(), data.size()), done);
      }
    });
    // For example, with a 100 ms limit and a stalled peer, the connection is closed after 100 ms
    // and the write reports "i/o timeout" once the aborted write has completed.
    if (f.wait_for(limit) != std::future_status::ready) {
      // Closing the socket ends the write at once; wait for that, since the
      // write still reads the caller's bytes until it is over.
      close();
      f.wait();
      return base::makeError("i/o timeout");
    }
    beast::error_code ec = f.get();
    if (ec) return base::makeError(ec.message());
    return {};
  }

  // On the connection's strand.
  void closeHere() {
    closed_ = true;
    beast::error_code ec;
    timer_.cancel();
    auto& sock = beast::get_lowest_layer(ws_).socket();
    if (sock.is_open()) {
      sock.shutdown(tcp::socket::shutdown_both, ec);
      sock.close(ec);
    }
  }

  std::shared_ptr<Runtime> rt_;
  websocket::stream<beast::tcp_stream> ws_;
  asio::steady_timer timer_;
  beast::flat_buffer buf_;               // reads only
  std::function<void()> pongHandler_;    // on the strand
  bool writing_ = false;                 // on the strand
  std::atomic<bool> deadlinePassed_{false};
  // Atomic because caller threads test it without the strand.
  std::atomic<bool> closed_{false};
  uint64_t id_ = 0;
};

// For example, "/ws?a=1" gives path "/ws" and query "a=1"; without '?', substr(0, npos) keeps the
// whole target and query stays empty. Header names are lowered, and with repeated names emplace
// keeps the first value.
HttpRequest toRequest(const http::request<http::string_body>& req) {
  HttpRequest r;
  r.method = std::string(req.method_string());
  r.target = std::string(req.target());
  auto q = r.target.find('?');
  r.path = r.target.substr(0, q);
  if (q != std::string::npos) r.query = r.target.substr(q + 1);
  for (const auto& field : req) {
    r.headers.emplace(base::toLower(std::string(field.name_string())), std::string(field.value()));
  }
  r.websocketUpgrade = websocket::is_upgrade(req);
  return r;
}

// One HTTP connection, serving requests one after another until it closes or is upgraded.
class HttpSession final : public Closable, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(std::shared_ptr<Runtime> rt, std::shared_ptr<const ServerOptions> opts, tcp::socket socket)
      : rt_(std::move(rt)), opts_(std::move(opts)), stream_(std::move(socket)), executor_(stream_.get_executor()) {}
  ~HttpSession() override { rt_->untrack(id_); }

  // Needs the session to be owned by a shared_ptr already; the pending read then keeps it alive.
  void run() {
    id_ = rt_->track(shared_from_this());
    readRequest();
  }

  void close() override {
    auto self = shared_from_this();
    asio::dispatch(executor_, [self] {
      // After an upgrade stream_ has been moved out, and the WebSocket connection closes the
      // socket itself.
      if (!self->upgraded_) self->stream_.close();
    });
  }

 private:
  void readRequest() {
    // A Beast parser serves one message only, so each request gets a fresh one; headers are
    // limited to 16 KiB and the body to 64 KiB.
    parser_.emplace();
    parser_->header_limit(16 * 1024);
    parser_->body_limit(64 * 1024);
    // The same timer bounds the whole request read and the idle time between kept-alive requests.
    stream_.expires_after(opts_->headerTimeout);
    auto self = shared_from_this();
    http::async_read(stream_, buf_, *parser_, [self](beast::error_code ec, size_t) { self->onRead(ec); });
  }

  void onRead(beast::error_code ec) {
    if (ec) {
      // Covers timeouts, limit violations and peer closes; nothing re-arms a read, so the session
      // ends once the last handler drops its reference.
      stream_.close();
      return;
    }
    // Cleared so the header timer cannot close a stream that is about to move to the WebSocket
    // connection.
    stream_.expires_never();
    auto req = parser_->release();
    HttpRequest info = toRequest(req);
    Route route;
    // This 500 stays when no route is set, or when the route callback does not assign a result.
    route.response = HttpResponse{500, "text/plain; charset=utf-8", "Internal Server Error\n"};
    if (opts_->route) base::runGuarded("http-route", [&] { route = opts_->route(info); });
    // A route may ask for an upgrade the request did not offer; that is reported and answered with
    // 400.
    if (route.upgrade) {
      if (info.websocketUpgrade) {
        upgrade(std::move(req), std::move(info));
        return;
      }
      if (opts_->onUpgradeError) {
        opts_->onUpgradeError("websocket: the client is not using the websocket protocol");
      }
      route.response = HttpResponse{400, "text/plain; charset=utf-8", "Bad Request\n"};
    }
    respond(req, route.response);
  }

  void respond(const http::request<http::string_body>& req, const HttpResponse& r) {
    auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(r.status), req.version());
    res->set(http::field::content_type, r.contentType);
    res->keep_alive(req.keep_alive());
    // A HEAD response carries no body, yet its Content-Length gives the full body size:
    // prepare_payload would write 0, so the length is set again afterwards. For the 22-byte 500
    // text, HEAD sends Content-Length 22 and nothing else.
    res->body() = req.method() == http::verb::head ? std::string() : r.body;
    res->prepare_payload();
    if (req.method() == http::verb::head) res->content_length(r.body.size());
    stream_.expires_after(opts_->headerTimeout);
    auto self = shared_from_this();
    // res is captured so the response outlives the asynchronous write.
    http::async_write(stream_, *res, [self, res](beast::error_code ec, size_t) {
      if (ec || !res->keep_alive()) {
        beast::error_code ignored;
        self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        self->stream_.close();
        return;
      }
      self->readRequest();
    });
  }

  void upgrade(http::request<http::string_body> req, HttpRequest info) {
    // Set before the move, so a close() that runs later never touches the moved-from stream.
    upgraded_ = true;  // the stream now belongs to the WebSocket connection
    auto conn = std::make_shared<WsConnImpl>(rt_, std::move(stream_), opts_->maxMessageSize);
    // Tracked at once, so a server shutting down during the handshake can still close it.
    conn->setId(rt_->track(conn));
    auto rt = rt_;
    auto opts = opts_;
    conn->accept(std::move(req), [rt, opts, conn, info = std::move(info)](beast::error_code ec) {
      if (ec) {
        if (opts->onUpgradeError) opts->onUpgradeError(ec.message());
        conn->close();
        return;
      }
      {
        // Counted before the thread exists, so the destructor cannot see zero while a handler is
        // about to start.
        std::lock_guard lock(rt->mu);
        ++rt->handlerThreads;
      }
      std::thread([rt, opts, conn, info] {
        base::runGuarded("local-ws", [&] {
          if (opts->onWebSocket) opts->onWebSocket(conn, info);
        });
        // Closed even when the handler throws or forgets to, which also ends any read or write
        // still pending.
        conn->close();
        std::lock_guard lock(rt->mu);
        --rt->handlerThreads;
        rt->cv.notify_all();
      }).detach();
    });
  }

  std::shared_ptr<Runtime> rt_;
  std::shared_ptr<const ServerOptions> opts_;
  beast::tcp_stream stream_;
  asio::any_io_executor executor_;
  bool upgraded_ = false;  // on the strand
  beast::flat_buffer buf_;
  std::optional<http::request_parser<http::string_body>> parser_;
  uint64_t id_ = 0;
};

// Owns the acceptor and the I/O thread; deleting it shuts the whole server down.
class ServerImpl final : public Server {
 public:
  ServerImpl(std::shared_ptr<Runtime> rt, std::shared_ptr<const ServerOptions> opts)
      : rt_(std::move(rt)), opts_(std::move(opts)), acceptor_(rt_->io) {}

  ~ServerImpl() override {
    // Stop accepting, close every socket, let the connection threads end,
    // then let the I/O thread run out of work.
    asio::post(rt_->io, [this] {
      beast::error_code ec;
      acceptor_.close(ec);
    });
    // Strong references are taken under the lock, but close() runs outside it: dropping the last
    // reference runs a destructor that calls untrack, which locks mu again.
    std::vector<std::shared_ptr<Closable>> open;
    {
      std::lock_guard lock(rt_->mu);
      for (auto& [id, w] : rt_->live) {
        if (auto c = w.lock()) open.push_back(c);
      }
    }
    for (auto& c : open) c->close();
    open.clear();
    {
      std::unique_lock lock(rt_->mu);
      // Waits at most 10 seconds; after that shutdown goes on even while handler threads remain.
      rt_->cv.wait_for(lock, std::chrono::seconds(10), [&] { return rt_->handlerThreads == 0; });
    }
    // Everything is closed: the I/O thread ends once the last handlers ran.
    rt_->work.reset();
    if (thread_.joinable()) thread_.join();
  }

  base::Result<void> open() {
    beast::error_code ec;
    // make_address accepts numeric addresses only, so a host such as "localhost" fails here with
    // "listen tcp localhost:0: ...".
    auto addr = asio::ip::make_address(opts_->host, ec);
    if (ec) return base::errorf("listen tcp {}:{}: {}", opts_->host, opts_->port, ec.message());
    tcp::endpoint ep(addr, opts_->port);
    acceptor_.open(ep.protocol(), ec);
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(ep, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return base::errorf("listen tcp {}:{}: {}", opts_->host, opts_->port, ec.message());
    // With port 0, this reads the port the system chose.
    port_ = acceptor_.local_endpoint().port();
    return {};
  }

  uint16_t port() const override { return port_; }

  void start() override {
    // A second call does nothing.
    if (thread_.joinable()) return;
    // The guard keeps run() from returning while the server is idle and no accept is pending.
    rt_->work.emplace(rt_->io.get_executor());
    acceptNext();
    auto rt = rt_;
    thread_ = std::thread([rt] {
      for (;;) {
        // run() is called again each time runGuarded returns false; the loop ends only when it
        // returns true.
        if (base::runGuarded("http-server", [&] { rt->io.run(); })) break;
      }
    });
  }

 private:
  void acceptNext() {
    // Each accepted socket gets its own strand, so one connection's handlers never run at the same
    // time.
    acceptor_.async_accept(asio::make_strand(rt_->io), [this](beast::error_code ec, tcp::socket socket) {
      if (!ec) std::make_shared<HttpSession>(rt_, opts_, std::move(socket))->run();
      // Re-armed after each accept, failed or not, until the destructor closes the acceptor.
      if (acceptor_.is_open()) acceptNext();
    });
  }

  std::shared_ptr<Runtime> rt_;
  std::shared_ptr<const ServerOptions> opts_;
  tcp::acceptor acceptor_;
  uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace

// The lookup is exact, so callers pass the name in lower case, as toRequest stores it.
std::string HttpRequest::header(const std::string& lowerName) const {
  auto it = headers.find(lowerName);
  return it == headers.end() ? std::string() : it->second;
}

// Binds before returning, so a port clash or a bad address is reported here and no thread is
// started.
base::Result<std::unique_ptr<Server>> Server::listen(ServerOptions options) {
  auto rt = std::make_shared<Runtime>();
  auto opts = std::make_shared<const ServerOptions>(std::move(options));
  auto server = std::make_unique<ServerImpl>(rt, opts);
  auto opened = server->open();
  if (!opened) return base::makeError(opened.error());
  return std::unique_ptr<Server>(std::move(server));
}

}  // namespace norvane::net
