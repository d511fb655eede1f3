// The loopback HTTP server: "/ws" is the pages' WebSocket, every other path
// is the page itself.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/result.h"
#include "net/server.h"

namespace norvane::app {

struct localServerTimings {
  std::chrono::milliseconds headerTimeout{5000};
  std::chrono::milliseconds readTimeout{120000};  // renewed by every pong
  std::chrono::milliseconds pingInterval{30000};
  std::chrono::milliseconds pingWriteLimit{5000};
  std::chrono::milliseconds writeLimit{2000};
  size_t maxMessageSize = 1 << 20;
};

// Opens the listener on 127.0.0.1:<port> (0: the system chooses). Nothing is
// served until start().
base::Result<std::unique_ptr<net::Server>> openLocalServer(int port, const localServerTimings& timings = {});

// Start-up: opens the server, makes the access token, records uiPort and
// saves port and token to the configuration. A failure is fatal to the caller.
base::Result<void> startLocalServerListening(int port);
// Starts serving the server opened above; uiTheme and uiDevToolsEnabled must
// be set by then.
void startServingPages();

// The WebSocket handler: runs one page connection until its read fails.
void handleLocalWS(std::shared_ptr<net::WsConn> ws, const localServerTimings& timings);

}  // namespace norvane::app
