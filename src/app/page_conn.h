// A page connection over the local server's WebSocket.
#pragma once

#include <chrono>
#include <memory>

#include "app/pages.h"
#include "net/server.h"

namespace norvane::app {

class wsPageConn final : public PageConn {
 public:
  // The write limit is fixed for the connection's life and passed to every text and binary write,
  // so each write is bounded by the same time.
  wsPageConn(std::shared_ptr<net::WsConn> ws, std::chrono::milliseconds writeLimit)
      : ws_(std::move(ws)), writeLimit_(writeLimit) {}
  base::Result<void> writeText(std::string_view text) override {
    return ws_->writeText(text, writeLimit_);
  }
  base::Result<void> writeBinary(std::string_view bytes) override {
    return ws_->writeBinary(bytes, writeLimit_);
  }
  // Ending the connection is left to the WebSocket itself; the PageConn interface adds nothing to
  // it.
  void close() override { ws_->close(); }

 private:
  std::shared_ptr<net::WsConn> ws_;
  std::chrono::milliseconds writeLimit_;
};

}  // namespace norvane::app
