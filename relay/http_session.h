// One accepted TCP (or TLS) connection before it becomes a WebSocket: reads
// HTTP requests, serves the update files, and hands an upgrade request for
// /ws over to a WsSession.
#pragma once

#include <boost/asio/dispatch.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "relay/context.h"
#include "relay/update_files.h"
#include "relay/ws_session.h"

namespace norvane::relay {

using PlainStream = boost::beast::tcp_stream;
using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

// Holds the stream until an upgrade moves it into a WsSession. Every async handler captures a
// shared pointer to the session, so it is destroyed once no handshake, read or write is pending.
template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  // The remaining arguments go to the stream's constructor: a socket for PlainStream, or a socket
  // and a TLS context for TlsStream.
  template <class... Args>
  HttpSession(ServerContext& ctx, uint64_t id, std::string remote, Args&&... streamArgs)
      : stream_(std::forward<Args>(streamArgs)...), ctx_(ctx), id_(id), remote_(std::move(remote)) {}

  void start() {
    // Dispatching onto the stream's executor makes begin run on the same executor as every later
    // handler of this session.
    boost::asio::dispatch(stream_.get_executor(), [self = this->shared_from_this()] { self->begin(); });
  }

 private:
  static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

  void begin() {
    if constexpr (kTls) {
      // The handshake must finish within handshakeTimeout. On expiry it fails, and the session
      // ends without a reply.
      boost::beast::get_lowest_layer(stream_).expires_after(ctx_.config.handshakeTimeout);
      stream_.async_handshake(boost::asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](boost::beast::error_code ec) {
                                if (ec) return;  // scanners and plain-text clients end here quietly
                                self->doRead();
                              });
    } else {
      doRead();
    }
  }

  void doRead() {
    // A parser handles one message, so each request gets a fresh one. buffer_ is kept, so bytes
    // already read past the previous request are not lost.
    parser_.emplace();
    // 16 KiB caps both headers and body. A larger request fails the read, and the connection is
    // dropped without a response.
    parser_->header_limit(16 * 1024);
    parser_->body_limit(16 * 1024);
    // Each request, including the idle wait between keep-alive requests, must arrive within
    // handshakeTimeout.
    boost::beast::get_lowest_layer(stream_).expires_after(ctx_.config.handshakeTimeout);
    boost::beast::http::async_read(stream_, buffer_, *parser_,
                                   [self = this->shared_from_this()](boost::beast::error_code ec, size_t) {
                                     self->onRead(ec);
                                   });
  }

  void onRead(boost::beast::error_code ec) {
    namespace http = boost::beast::http;
    // A client that closed cleanly between requests gets the send side shut down. Any other error
    // just lets the session end.
    if (ec == http::error::end_of_stream) return closeStream();
    if (ec) return;
    auto request = parser_->release();
    std::string_view target(request.target().data(), request.target().size());
    // The query is ignored for routing, so "/ws?x=1" still upgrades. A GET upgrade to any other
    // path falls through to the file lookup.
    std::string_view path = target.substr(0, target.find('?'));
    if (boost::beast::websocket::is_upgrade(request) && path == "/ws") {
      // The HTTP deadline is cleared so it cannot fire on the stream after it moves into the
      // WsSession. This session starts nothing further.
      boost::beast::get_lowest_layer(stream_).expires_never();
      std::make_shared<WsSession<Stream>>(std::move(stream_), ctx_, id_, remote_)->start(std::move(request));
      return;
    }
    respond(request, target);
  }

  void respond(const boost::beast::http::request<boost::beast::http::string_body>& request,
               std::string_view target) {
    namespace http = boost::beast::http;
    // HEAD is answered like GET but with headers only. Every method other than GET and HEAD gets
    // 405.
    const bool head = request.method() == http::verb::head;
    if (request.method() != http::verb::get && !head) {
      return sendText(request, http::status::method_not_allowed, "method not allowed\n");
    }
    // openUpdateFile receives the whole target, query included. Any status other than 200 is
    // reported as 404.
    UpdateFile file = openUpdateFile(ctx_.config.updatesDir, target);
    if (file.status != 200) return sendText(request, http::status::not_found, "not found\n");
    boost::beast::file handle;
    // From here the descriptor belongs to handle, which closes it if it is not handed to the
    // response, as on the HEAD path.
    handle.native_handle(file.fd);  // owned from here on
    base::logf("[RELAY] conn {} ({}): {} {} ({} bytes)", id_, remote_, head ? "HEAD" : "GET",
               base::quote(target.substr(0, target.find('?'))), file.size);
    if (head) {
      http::response<http::empty_body> res{http::status::ok, request.version()};
      decorate(res, request, file.contentType);
      // Content-Length states the file size even though no body follows.
      res.content_length(file.size);
      return write(std::move(res));
    }
    http::response<http::file_body> res{http::status::ok, request.version()};
    decorate(res, request, file.contentType);
    boost::beast::error_code ec;
    // reset takes the file and reads its size. A failure is answered with 500.
    res.body().reset(std::move(handle), ec);
    if (ec) return sendText(request, http::status::internal_server_error, "cannot read file\n");
    res.prepare_payload();
    write(std::move(res));
  }

  template <class Response>
  void decorate(Response& res, const boost::beast::http::request<boost::beast::http::string_body>& request,
                const std::string& contentType) {
    namespace http = boost::beast::http;
    res.set(http::field::server, "norvane-relay");
    res.set(http::field::content_type, contentType);
    res.set(http::field::cache_control, "no-cache");
    // Keep-alive mirrors the request. write uses need_eof to decide whether to read another
    // request or shut down.
    res.keep_alive(request.keep_alive());
  }

  void sendText(const boost::beast::http::request<boost::beast::http::string_body>& request,
                boost::beast::http::status status, const char* text) {
    namespace http = boost::beast::http;
    http::response<http::string_body> res{status, request.version()};
    decorate(res, request, "text/plain; charset=utf-8");
    if (request.method() != http::verb::head) res.body() = text;
    res.prepare_payload();
    write(std::move(res));
  }

  template <class Body>
  void write(boost::beast::http::response<Body>&& response) {
    // The response is kept in a shared_ptr captured by the completion handler, because async_write
    // uses it until completion.
    auto res = std::make_shared<boost::beast::http::response<Body>>(std::move(response));
    // Ten times handshakeTimeout (300 s with the defaults) gives a large update file time to
    // transfer.
    boost::beast::get_lowest_layer(stream_).expires_after(ctx_.config.handshakeTimeout * 10);
    boost::beast::http::async_write(
        stream_, *res, [self = this->shared_from_this(), res](boost::beast::error_code ec, size_t) {
          if (ec) return;
          if (res->need_eof()) return self->closeStream();
          self->doRead();
        });
  }

  // Shuts down only the sending direction of the TCP socket, for both stream types. The socket
  // itself closes when the session, and with it stream_, is destroyed.
  void closeStream() {
    boost::beast::error_code ignored;
    auto& socket = boost::beast::get_lowest_layer(stream_).socket();
    socket.shutdown(boost::asio::socket_base::shutdown_send, ignored);
  }

  Stream stream_;
  ServerContext& ctx_;
  const uint64_t id_;
  const std::string remote_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
};

}  // namespace norvane::relay
