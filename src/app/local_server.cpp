/*
 * Runs the loopback page server: routing, the WebSocket guard and the loop for each page
 * connection. startLocalServerListening opens the listener and publishes its bound port and a
 * fresh access token to uiPort, uiToken and the configuration; startServingPages starts serving
 * later. routeLocal sends every path except /ws to serveUI and allows the upgrade only with an
 * allowed Origin and a valid token. handleLocalWS registers the page as a browser connection,
 * keeps it alive with pings and pong-renewed read deadlines, and passes each text message to
 * handleUICommand until a read fails.
 */
#include "app/local_server.h"

#include <fmt/format.h>

#include <thread>

#include "app/config.h"
#include "app/globals.h"
#include "app/page_access.h"
#include "app/page_burst.h"
#include "app/page_conn.h"
#include "app/page_template.h"
#include "app/pages.h"
#include "app/ui_commands.h"
#include "app/locks.h"
#include "base/log.h"
#include "base/task.h"
#include "base/text.h"

namespace norvane::app {
namespace {

// The server of this process, opened at start-up and kept for its life.
std::unique_ptr<net::Server> localServer;

net::Route routeLocal(const net::HttpRequest& req) {
  if (req.path != "/ws") return {false, serveUI(req)};
  std::string origin = req.header("origin");
  if (!pageOriginAllowed(origin, uiPort)) {
    // The origin is cut to 256 characters and quoted before it is logged.
    base::logf("local ws upgrade error: websocket: request origin not allowed ({})", base::quote(origin.substr(0, 256)));
    return {false, {403, "text/plain; charset=utf-8", "Forbidden\n"}};
  }
  if (!pageTokenValid(req.query, uiToken)) {
    base::logLine("local ws upgrade error: websocket: missing or wrong access token");
    return {false, {403, "text/plain; charset=utf-8", "Forbidden\n"}};
  }
  return {true, {}};
}

}  // namespace

base::Result<std::unique_ptr<net::Server>> openLocalServer(int port, const localServerTimings& timings) {
  // Ports outside 0–65535 are refused before the 16-bit cast; 0 is passed through.
  if (port < 0 || port > 65535) return base::errorf("listen tcp 127.0.0.1:{}: invalid port", port);
  net::ServerOptions opts;
  opts.host = "127.0.0.1";
  opts.port = static_cast<uint16_t>(port);
  opts.headerTimeout = timings.headerTimeout;
  opts.maxMessageSize = timings.maxMessageSize;
  opts.route = routeLocal;
  // timings is captured by value because the handler runs long after this call returns.
  opts.onWebSocket = [timings](std::shared_ptr<net::WsConn> ws, const net::HttpRequest&) {
    handleLocalWS(std::move(ws), timings);
  };
  opts.onUpgradeError = [](const std::string& error) { base::logf("local ws upgrade error: {}", error); };
  return net::Server::listen(std::move(opts));
}

base::Result<void> startLocalServerListening(int port) {
  auto server = openLocalServer(port);
  if (!server) return base::makeError(server.error());
  localServer = std::move(server).value();
  // uiPort is the port actually bound, which is the system's choice when 0 was passed.
  uiPort = std::to_string(localServer->port());
  uiToken = newAccessToken();
  savePortToConfig(uiPort, uiToken);
  base::logf("HTTP server on port {}", uiPort);
  return {};
}

void startServingPages() {
  if (localServer) localServer->start();
}

void handleLocalWS(std::shared_ptr<net::WsConn> ws, const localServerTimings& timings) {
  auto conn = std::make_shared<wsPageConn>(ws, timings.writeLimit);
  // The connection's address, formatted as text, is its key in the browser table.
  const std::string key = fmt::format("{}", fmt::ptr(conn.get()));
  addBrowserConn(key, conn);

  ws->setReadDeadline(timings.readTimeout);
  std::weak_ptr<net::WsConn> weak = ws;
  // The pong handler holds only a weak pointer, so it does not keep the socket alive. Each pong
  // pushes the read deadline out by readTimeout.
  ws->setPongHandler([weak, timeout = timings.readTimeout] {
    if (auto w = weak.lock()) w->setReadDeadline(timeout);
  });

  // The ping task ends with the connection: the handler stops and joins it
  // on its way out.
  base::OneShot stop;
  // Capturing by reference is sound because this function joins the pinger before stop, ws and
  // timings go out of scope. Pings take browserWriteMu like every page write, and a failed ping
  // ends the pinger.
  std::thread pinger([&] {
    base::runGuarded("local-ws-ping", [&] {
      while (!stop.waitFor(timings.pingInterval)) {
        std::lock_guard lock(browserWriteMu);
        if (!ws->ping(timings.pingWriteLimit)) return;
      }
    });
  });

  base::logf("browser ws connected ({})", key);
  sendConnectBurst(*conn);

  for (;;) {
    auto msg = ws->read();
    if (!msg) {
      base::logf("browser ws read error: {}", msg.error());
      break;
    }
    // Binary messages are ignored; only text reaches handleUICommand.
    if (msg->binary) continue;
    base::runGuarded("ui-command", [&] { handleUICommand(*conn, msg->data); });
  }

  // The order is: unregister, stop and join the pinger, then close. This way the pinger never
  // pings a closed socket.
  removeBrowserConn(key);
  stop.fire();
  pinger.join();
  ws->close();
}

}  // namespace norvane::app
