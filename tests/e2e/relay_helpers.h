// Shared steps of the relay's end-to-end tests: a registered host and a
// joined viewer on a real relay process.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <memory>
#include <string>

#include "base/json.h"
#include "support/relay_process.h"
#include "support/ws_test_client.h"

namespace norvane::testing {

using base::Json;

inline std::string typeOf(const std::optional<Json>& msg) { return msg ? base::getString(*msg, "type") : "<none>"; }

// A host connection that has sent "register" and got "registered".
inline std::unique_ptr<WsTestClient> registerHost(RelayProcess& relay, const std::string& code,
                                                  const std::string& password, Json extra = Json::object()) {
  auto host = relay.connect();
  EXPECT_TRUE(host) << "cannot connect to the relay";
  if (!host) return nullptr;
  Json msg = {{"type", "register"}, {"session", code}, {"password", password}, {"version", "2026.08.28-17.51"},
              {"host_name", "host-pc"}, {"host_os", "linux"}};
  msg.update(extra);
  host->send(msg);
  auto reply = host->receive();
  EXPECT_EQ(typeOf(reply), "registered") << (reply ? reply->dump() : "");
  return host;
}

struct JoinedViewer {
  std::unique_ptr<WsTestClient> client;
  std::string agentId;  // as the host was told in "agent_joined"
};

// A viewer joined with the right password; consumes "agent_joined" on the host.
inline JoinedViewer joinViewer(RelayProcess& relay, WsTestClient& host, const std::string& code,
                               const std::string& password, const std::string& name = "viewer-pc") {
  JoinedViewer v;
  v.client = relay.connect();
  EXPECT_TRUE(v.client);
  if (!v.client) return v;
  v.client->send({{"type", "join"}, {"session", code}, {"password", password}, {"host_name", name},
                  {"version", "2026.09.01-08.00"}, {"agent_session", "900-800-700-600-500"}});
  auto joined = v.client->receive();
  EXPECT_EQ(typeOf(joined), "joined") << (joined ? joined->dump() : "");
  auto announced = host.receiveType("agent_joined");
  EXPECT_TRUE(announced);
  if (announced) v.agentId = base::getString(*announced, "agent_id");
  return v;
}

// Proves that everything the client sent before has been handled: the relay
// answers each connection's messages in order.
inline void roundTrip(WsTestClient& client) {
  client.send({{"type", "relay_ping"}});
  EXPECT_TRUE(client.receiveType("relay_pong"));
}

// A raw TCP socket that completes the WebSocket handshake on /ws and then
// neither reads nor answers anything; -1 on failure.
inline int rawUpgrade(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  const std::string request =
      "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return -1;
  std::string response;
  char buf[512];
  while (response.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return -1;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return -1;
    response.append(buf, static_cast<size_t>(n));
  }
  return response.find(" 101 ") != std::string::npos ? fd : -1;
}

// Sends one text frame on a raw socket (masked with a zero key, as a client must mask).
inline bool rawSendText(int fd, const std::string& text) {
  std::string frame = "\x81";
  if (text.size() < 126) {
    frame += static_cast<char>(0x80 | text.size());
  } else {
    frame += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((text.size() >> shift) & 0xff);
  }
  frame += std::string(4, '\0') + text;
  return ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
}

// Whether the peer closes the socket within the time-out (data is discarded).
inline bool waitForPeerClose(int fd, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[512];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    if (::recv(fd, buf, sizeof buf, 0) <= 0) return true;
  }
}

}  // namespace norvane::testing
