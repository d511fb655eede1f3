// The relay client against a scripted WebSocket server on loopback, with the
// product's durations shortened.
#include "signal/client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <latch>
#include <mutex>
#include <thread>

#include "support/log_capture.h"
#include "support/scripted_ws_server.h"
#include "support/test_certificate.h"
#include "support/waitfor.h"

namespace norvane::signal {
namespace {

using namespace std::chrono_literals;
using protocol::SignalMessage;
using testing::LogCapture;
using testing::ScriptedWsServer;
using testing::waitFor;
using testing::WsFrame;

// Drives a real Client against a scripted WebSocket server on loopback and checks the upgrade
// request, frame order, which incoming messages reach the handler, the bounded send queue, closing
// and releasing from several threads, ping and read-deadline behaviour, dial errors and TLS
// checks. The helpers shorten the client's timing, make the server ping, and gather handler calls
// under a lock, because the handler runs on the client's reader thread. Tests poll with waitFor
// instead of sleeping, and read the client's log through LogCapture to see what it queued, dropped
// or wrote.
ClientOptions fastOptions() {
  ClientOptions o;
  // The 1500ms read deadline is fifteen times the server's 100ms ping period, so a live relay
  // moves it well in time.
  o.handshakeTimeout = 5s;
  o.pingInterval = 100ms;
  o.readTimeout = 1500ms;
  return o;
}

// A relay that keeps the client alive, as a real one must.
ScriptedWsServer::Options pingingServer() {
  ScriptedWsServer::Options o;
  o.pingEvery = 100ms;
  return o;
}

SignalMessage message(std::string type) {
  SignalMessage m;
  m.type = std::move(type);
  return m;
}

// Collects what the handler receives.
class Inbox {
 public:
  // The handler captures this, so the Inbox must outlive any client that calls it.
  OnMessage handler() {
    return [this](SignalMessage m) {
      std::lock_guard lock(mu_);
      messages_.push_back(std::move(m));
    };
  }
  // Returns a copy taken under the lock, so callers can iterate while the handler keeps appending.
  std::vector<SignalMessage> messages() const {
    std::lock_guard lock(mu_);
    return messages_;
  }
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const auto& m : messages()) out.push_back(m.type);
    return out;
  }
  // Scans the whole list under the lock on each poll, so a message received earlier still counts.
  bool waitForType(const std::string& type, std::chrono::milliseconds timeout = 5s) const {
    return waitFor(
        [&] {
          std::lock_guard lock(mu_);
          for (const auto& m : messages_) {
            if (m.type == type) return true;
          }
          return false;
        },
        timeout);
  }

 private:
  mutable std::mutex mu_;
  std::vector<SignalMessage> messages_;
};

// Uses EXPECT because gtest's ASSERT works only in void functions; callers ASSERT on the returned
// pointer, which is null when Connect failed.
std::shared_ptr<Client> connectOrDie(const std::string& url, OnMessage onMsg = nullptr,
                                     const ClientOptions& options = fastOptions()) {
  auto client = Connect(url, std::move(onMsg), options);
  EXPECT_TRUE(client.ok()) << client.error();
  return client.ok() ? *client : nullptr;
}

TEST(SignalClient, SendsTextFramesInOrderAndDeliversReplies) {
  ScriptedWsServer server(pingingServer());
  Inbox inbox;
  auto client = connectOrDie(server.url(), inbox.handler());
  ASSERT_TRUE(client);
  ASSERT_TRUE(server.waitForClient());
  // The raw HTTP upgrade request the client sent.
  std::string head = server.requestHead();
  // rfind from position 0 tests that the request starts with this line.
  EXPECT_EQ(head.rfind("GET /ws HTTP/1.1\r\n", 0), 0u) << head;
  // The Host header carries the port because it is not the default 80.
  EXPECT_NE(head.find("Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"), std::string::npos) << head;
  // No subprotocol is offered and no compression extension is requested.
  EXPECT_EQ(head.find("Sec-WebSocket-Protocol"), std::string::npos) << head;
  EXPECT_EQ(head.find("permessage-deflate"), std::string::npos) << head;

  // Send only queues; the 100 frames must still reach the server in the order sent.
  for (int i = 0; i < 100; ++i) {
    SignalMessage m = message("ice");
    m.candidate = std::to_string(i);
    m.target = "agent-1";
    ASSERT_TRUE(client->Send(m).ok());
  }
  ASSERT_TRUE(waitFor([&] { return server.texts().size() == 100; }));
  auto texts = server.texts();
  // Keys come out as type, candidate, target, with empty members left out.
  EXPECT_EQ(texts[0], R"({"type":"ice","candidate":"0","target":"agent-1"})");
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(texts[i], R"({"type":"ice","candidate":")" + std::to_string(i) + R"(","target":"agent-1"})");
  }

  // The relay's turn_urls key is decoded into turnUrls.
  ASSERT_TRUE(server.sendText(R"({"type":"registered","session":"123-456-789-012-345","turn_urls":["turn:x"]})"));
  ASSERT_TRUE(inbox.waitForType("registered"));
  // registered is the only message the server sent, so it is the first one received.
  auto got = inbox.messages().at(0);
  EXPECT_EQ(got.session, "123-456-789-012-345");
  EXPECT_EQ(got.turnUrls, std::vector<std::string>{"turn:x"});
  EXPECT_FALSE(client->IsClosed());
}

TEST(SignalClient, MessagesOfEachSenderKeepTheirOrder) {
  ScriptedWsServer server(pingingServer());
  auto client = connectOrDie(server.url());
  ASSERT_TRUE(client);
  constexpr int kSenders = 4;
  constexpr int kEach = 50;  // 200 in all: below the queue's capacity even if the writer stalls
  std::vector<std::thread> senders;
  // Four threads send at once; their frames may interleave, but each thread's own messages must
  // keep their order.
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (int i = 0; i < kEach; ++i) {
        SignalMessage m = message("n");
        m.target = std::to_string(s);
        m.sdp = std::to_string(i);
        EXPECT_TRUE(client->Send(m).ok());
      }
    });
  }
  for (auto& t : senders) t.join();
  ASSERT_TRUE(waitFor([&] { return server.texts().size() == kSenders * kEach; }));
  // For each sender, the sdp number expected next.
  std::vector<int> next(kSenders, 0);
  for (const auto& text : server.texts()) {
    auto m = protocol::DecodeSignalMessage(text);
    ASSERT_TRUE(m.ok());
    int sender = std::stoi(m->target);
    EXPECT_EQ(std::stoi(m->sdp), next[sender]) << "sender " << sender;
    next[sender] = std::stoi(m->sdp) + 1;
  }
}

// One frame for the server to send: its name, whether it goes as binary, its bytes, and whether
// the handler should see it.
struct Incoming {
  const char* name;
  bool binary;
  std::string payload;
  bool delivered;
};

TEST(SignalClient, UndecodableMessagesAreSkippedAndReadingGoesOn) {
  // Frames that fail to decode are dropped: bad JSON, a non-object, a member of the wrong type, an
  // integer out of range or with a fraction, and invalid UTF-8 in a binary frame; unknown keys are
  // ignored and the type is passed on with its case.
  const Incoming sequence[] = {
      {"valid text", false, R"({"type":"first"})", true},
      {"valid binary frame", true, R"({"type":"binary"})", true},
      {"not JSON", false, "hello relay", false},
      {"truncated JSON", false, R"({"type":"x")", false},
      {"not an object", false, R"(["type","x"])", false},
      {"wrong member type", false, R"({"type":"x","elevated":"yes"})", false},
      {"number out of range", false, R"({"type":"x","timeout":9223372036854775808})", false},
      {"fraction for an integer", false, R"({"type":"x","timeout":2.5})", false},
      {"invalid UTF-8 in a binary frame", true, "{\"type\":\"\xff\"}", false},
      {"unknown keys", false, R"({"type":"extra","surprise":[1,{"a":null}]})", true},
      {"type of another case", false, R"({"type":"Registered"})", true},
      {"valid after the bad ones", false, R"({"type":"last"})", true},
  };
  ScriptedWsServer server(pingingServer());
  Inbox inbox;
  auto client = connectOrDie(server.url(), inbox.handler());
  ASSERT_TRUE(client);
  ASSERT_TRUE(server.waitForClient());
  std::vector<std::string> want;
  for (const auto& in : sequence) {
    ASSERT_TRUE(in.binary ? server.sendBinary(in.payload) : server.sendText(in.payload)) << in.name;
    // The expected types come from decoding the same payloads, which is done only for rows marked
    // delivered.
    if (in.delivered) want.push_back(protocol::DecodeSignalMessage(in.payload)->type);
  }
  // Frames are handled in order, so once last has arrived every earlier frame has been handled.
  ASSERT_TRUE(inbox.waitForType("last"));
  EXPECT_EQ(inbox.types(), want);
  EXPECT_FALSE(client->IsClosed());
}

TEST(SignalClient, HandlerFailureIsLoggedAndTheConnectionGoesOn) {
  LogCapture log;
  ScriptedWsServer server(pingingServer());
  Inbox inbox;
  auto record = inbox.handler();
  // This handler throws on explode; the client must log the exception and keep reading.
  auto client = connectOrDie(server.url(), [&](SignalMessage m) {
    if (m.type == "explode") throw std::runtime_error("boom");
    record(std::move(m));
  });
  ASSERT_TRUE(client);
  ASSERT_TRUE(server.waitForClient());
  ASSERT_TRUE(server.sendText(R"({"type":"explode"})"));
  ASSERT_TRUE(server.sendText(R"({"type":"after"})"));
  ASSERT_TRUE(inbox.waitForType("after"));
  // The log line carries the exception's message.
  EXPECT_TRUE(log.contains("PANIC in signal message handler: boom"));
  EXPECT_FALSE(client->IsClosed());
  ASSERT_TRUE(client->Send(message("still_here")).ok());
  // still_here is the only text the client sent, so exactly one frame must arrive.
  EXPECT_TRUE(waitFor([&] { return server.texts().size() == 1; }));
}

TEST(SignalClient, FullQueueDropsTheMessageAndStillSucceeds) {
  LogCapture log;
  ScriptedWsServer server(pingingServer());
  // While the writer is stuck, the relay's pings cannot be answered (a pong
  // waits for the frame being written), so no ping moves the read deadline:
  // give the stall the product's full read time-out.
  ClientOptions options = fastOptions();
  options.readTimeout = ClientOptions{}.readTimeout;
  auto client = connectOrDie(server.url(), nullptr, options);
  ASSERT_TRUE(client);
  ASSERT_TRUE(server.waitForClient());

  // Stall the writer: the server stops reading and one message larger than
  // both socket buffers on the way (the client's send buffer is at most 4 MiB
  // here) keeps the writer busy.
  server.pauseReading(true);
  SignalMessage big = message("big");
  // 8u << 20 is 8,388,608 bytes of sdp.
  big.sdp.assign(8u << 20, 'x');
  ASSERT_TRUE(client->Send(big).ok());
  // The writer has taken it from the queue once its bytes pile up at the
  // server (pings and pongs alone never add up to this much).
  ASSERT_TRUE(waitFor([&] { return server.unreadBytes() > 16 * 1024; }));

  // With the writer still busy on the big frame, each of these takes a queue slot and none is
  // dropped.
  for (size_t i = 0; i < kSendQueueCapacity; ++i) {
    SignalMessage m = message("fill");
    m.sdp = std::to_string(i);
    ASSERT_TRUE(client->Send(m).ok());
  }
  // The last fill carries sdp 255 and encodes to 27 bytes, the length the log must report as it
  // takes the 256th slot.
  const std::string lastQueued = R"({"type":"fill","sdp":"255"})";
  EXPECT_TRUE(log.contains("[SIG-SEND] queued: type=fill len=" + std::to_string(lastQueued.size()) +
                           " sendCh=256/256"));
  SignalMessage extra = message("extra");
  // Send reports success even for a message it drops; the 16 in the log is the length of
  // {"type":"extra"}.
  ASSERT_TRUE(client->Send(extra).ok());
  EXPECT_TRUE(log.contains("[SIG-SEND] DROPPED (sendCh full): type=extra len=16 sendCh=256/256"));
  EXPECT_FALSE(client->IsClosed());

  // Once the relay reads again, everything queued arrives in order and the
  // dropped message never does.
  server.pauseReading(false);
  // 30s because the 8 MiB frame has to drain through the socket first.
  ASSERT_TRUE(waitFor([&] { return server.texts().size() == 1 + kSendQueueCapacity; }, 30s));
  auto texts = server.texts();
  // The big frame is the 8,388,608 sdp bytes plus 23 bytes of surrounding JSON.
  EXPECT_EQ(texts[0].size(), big.sdp.size() + std::string(R"({"type":"big","sdp":""})").size());
  EXPECT_EQ(texts[1], R"({"type":"fill","sdp":"0"})");
  EXPECT_EQ(texts.back(), lastQueued);
  EXPECT_TRUE(log.contains("[SIG-WRITE] wrote text: " + std::to_string(texts[0].size()) + " bytes"));
}

TEST(SignalClient, SendAfterCloseIsDroppedAndSucceeds) {
  LogCapture log;
  ScriptedWsServer server(pingingServer());
  auto client = connectOrDie(server.url());
  ASSERT_TRUE(client);
  ASSERT_TRUE(server.waitForClient());
  // Close is synchronous: IsClosed and the Done event are set once it returns.
  client->Close();
  EXPECT_TRUE(client->IsClosed());
  EXPECT_TRUE(client->Done()->fired());
  // A Send after Close returns ok and only logs the drop.
  ASSERT_TRUE(client->Send(message("late")).ok());
  EXPECT_TRUE(log.contains("[SIG-SEND] DROPPED (client closed): type=late"));

  // The TCP connection is closed without a WebSocket close frame.
  ASSERT_TRUE(waitFor([&] { return server.connectionEnded(); }));
  // Neither a close frame nor a text frame reached the server.
  EXPECT_EQ(server.count(WsFrame::kClose), 0u);
  EXPECT_TRUE(server.texts().empty());
  // The writer thread exits once it sees Done.
  EXPECT_TRUE(log.waitFor("[SIG-WRITE] done channel closed, exiting writePump"));
}

TEST(SignalClient, ConcurrentClosesEndTheClientOnce) {
  LogCapture log;
  ScriptedWsServer server(pingingServer());
  constexpr int kRounds = 10;
  // Each round connects a fresh client to the same server.
  for (int round = 0; round < kRounds; ++round) {
    auto client = connectOrDie(server.url());
    ASSERT_TRUE(client);
    ASSERT_TRUE(server.waitForClient());
    auto done = client->Done();
    // Nine arrivals, the eight closers and this thread, so the closes start together with the
    // server's abrupt close.
    std::latch start(9);
    std::vector<std::thread> closers;
    for (int i = 0; i < 8; ++i) {
      closers.emplace_back([&] {
        start.arrive_and_wait();
        client->Close();
        EXPECT_TRUE(client->IsClosed());
      });
    }
    start.arrive_and_wait();
    server.closeAbruptly();  // the client's own close on the failed read races too
    for (auto& t : closers) t.join();
    // Done has fired by the time every Close has returned.
    EXPECT_TRUE(done->fired());
    // The client is released before the next round starts.
    client.reset();
    ASSERT_TRUE(waitFor([&] { return server.connectionEnded(); }));
  }
  // One writer exit per round shows each client ended exactly once, however many closes raced.
  EXPECT_EQ(log.count("[SIG-WRITE] done channel closed, exiting writePump"), static_cast<size_t>(kRounds));
}

TEST(SignalClient, HandlerMayCloseOrReleaseItsOwnClient) {
  for (bool release : {false, true}) {
    SCOPED_TRACE(release ? "release" : "close");
    ScriptedWsServer server(pingingServer());
    std::mutex mu;
    std::shared_ptr<Client> holder;  // guarded by mu
    auto connected = Connect(
        server.url(),
        [&](SignalMessage m) {
          if (m.type != "bye") return;
          std::shared_ptr<Client> self;
          {
            std::lock_guard lock(mu);
            self = holder;
            if (release) holder.reset();
          }
          if (!release) self->Close();
          // When releasing, `self` is the last reference: the client is
          // destroyed on its own reader thread as the handler returns.
        },
        fastOptions());
    ASSERT_TRUE(connected.ok()) << connected.error();
    // Done is taken before ownership moves to holder, so the test can wait on it even after the
    // handler drops the client.
    auto done = (*connected)->Done();
    {
      std::lock_guard lock(mu);
      holder = std::move(*connected);
    }
    ASSERT_TRUE(server.waitForClient());
    ASSERT_TRUE(server.sendText(R"({"type":"bye"})"));
    // In both modes the client must end and its TCP connection must close.
    ASSERT_TRUE(done->waitFor(5s));
    ASSERT_TRUE(waitFor([&] { return server.connectionEnded(); }));
    std::lock_guard lock(mu);
    // In close mode holder still owns the client, so it is released here under mu.
    holder.reset();
  }
}

TEST(SignalClient, RelayWithoutPingsIsDroppedAfterTheReadDeadline) {
  ScriptedWsServer::Options quiet;  // answers pings, never sends any
  ScriptedWsServer server(quiet);
  ClientOptions options = fastOptions();
  // 600ms, so the client should end a little after 0.6 seconds.
  options.readTimeout = 600ms;
  Inbox inbox;
  auto started = std::chrono::steady_clock::now();
  auto client = connectOrDie(server.url(), inbox.handler(), options);
  ASSERT_TRUE(client);
  auto done = client->Done();
  // Messages from the relay, and its pongs, do not count as signs of life.
  auto limit = started + 10s;
  // Every 50ms the server sends a relay_pong text; these messages must not hold the connection
  // open.
  while (!done->waitFor(50ms) && std::chrono::steady_clock::now() < limit) {
    server.sendText(R"({"type":"relay_pong"})");
  }
  auto lived = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(done->fired());
  // At least the read deadline, with 50ms of slack, and far below the 10s loop limit.
  EXPECT_GE(lived, 550ms);
  EXPECT_LT(lived, 5s);
  EXPECT_GE(server.count(WsFrame::kPing), 2u);  // the client pinged, the server answered
  // Text messages were delivered, yet the connection still timed out.
  EXPECT_FALSE(inbox.messages().empty());
  EXPECT_TRUE(client->IsClosed());
  EXPECT_TRUE(waitFor([&] { return server.connectionEnded(); }));
}

TEST(SignalClient, RelayPingsKeepTheConnectionAndAreAnsweredWithTheirPayload) {
  ScriptedWsServer::Options o;
  o.pingEvery = 100ms;
  ScriptedWsServer server(o);
  ClientOptions options = fastOptions();
  options.readTimeout = 500ms;
  options.pingInterval = 10s;  // only the relay's pings in this test
  auto client = connectOrDie(server.url(), nullptr, options);
  ASSERT_TRUE(client);
  auto done = client->Done();
  EXPECT_FALSE(done->waitFor(2s));  // four read time-outs long

  auto frames = server.frames();
  std::vector<std::string> pongs;
  for (const auto& f : frames) {
    // The client's pongs, in the order the server received them.
    if (f.opcode == WsFrame::kPong) pongs.push_back(f.payload);
  }
  ASSERT_GE(pongs.size(), 5u);
  // Each pong echoes its ping's payload: tick-1, tick-2 and so on.
  for (size_t i = 0; i < pongs.size(); ++i) EXPECT_EQ(pongs[i], "tick-" + std::to_string(i + 1));
  // The client sent no pings of its own in those 2 seconds.
  EXPECT_EQ(server.count(WsFrame::kPing), 0u);

  // It was the pings: without them the client gives up.
  server.stopPinging();
  // Without relay pings the 500ms deadline runs out.
  EXPECT_TRUE(done->waitFor(5s));
}

TEST(SignalClient, ClientPingsAtItsInterval) {
  ScriptedWsServer server(pingingServer());
  ClientOptions options = fastOptions();
  // At 50ms per ping, five pings take about 250ms.
  options.pingInterval = 50ms;
  auto client = connectOrDie(server.url(), nullptr, options);
  ASSERT_TRUE(client);
  ASSERT_TRUE(waitFor([&] { return server.count(WsFrame::kPing) >= 5; }));
  for (const auto& f : server.frames()) {
    if (f.opcode == WsFrame::kPing) {
      // Client pings carry an empty payload.
      EXPECT_EQ(f.payload, "");
    }
  }
}

TEST(SignalClient, EndsWhenTheRelayGoesAwayOrOverflows) {
  struct Case {
    const char* name;
    std::function<void(ScriptedWsServer&)> act;
  };
  const Case cases[] = {
      {"abrupt close", [](ScriptedWsServer& s) { s.closeAbruptly(); }},
      {"message over the limit", [](ScriptedWsServer& s) { s.sendText(std::string(4096, ' ') + "{}"); }},
      // The WebSocket protocol forbids it in text frames (a binary frame
      // carrying the same bytes is merely skipped, see above).
      {"text frame with invalid UTF-8", [](ScriptedWsServer& s) { s.sendText("{\"type\":\"\xff\"}"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedWsServer server(pingingServer());
    ClientOptions options = fastOptions();
    // With a 1024-byte limit, the second case's 4098-byte text is over it.
    options.maxMessageBytes = 1024;
    auto client = connectOrDie(server.url(), nullptr, options);
    ASSERT_TRUE(client);
    ASSERT_TRUE(server.waitForClient());
    c.act(server);
    ASSERT_TRUE(client->Done()->waitFor(5s));
    EXPECT_TRUE(client->IsClosed());
    // Send after the end still returns ok.
    EXPECT_TRUE(client->Send(message("late")).ok());
  }
}

// Dropping the last reference to an open client closes the TCP connection without a close frame.
TEST(SignalClient, ReleasingAnOpenClientClosesTheConnection) {
  ScriptedWsServer server(pingingServer());
  {
    auto client = connectOrDie(server.url());
    ASSERT_TRUE(client);
    ASSERT_TRUE(server.waitForClient());
    ASSERT_TRUE(client->Send(message("hello")).ok());
    ASSERT_TRUE(waitFor([&] { return server.texts().size() == 1; }));
  }
  EXPECT_TRUE(waitFor([&] { return server.connectionEnded(); }));
  EXPECT_EQ(server.count(WsFrame::kClose), 0u);
}

// Binds an ephemeral loopback port, reads its number and closes the socket, leaving a port with no
// listener for the refused dial.
uint16_t closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  // ntohs converts the port from network byte order.
  return ntohs(addr.sin_port);
}

TEST(SignalClient, DialFailuresAreReturned) {
  // A server that accepts TCP but never answers the upgrade.
  ScriptedWsServer::Options silentOptions;
  silentOptions.handshake = false;
  ScriptedWsServer silent(silentOptions);
  ScriptedWsServer::Options declinedOptions;
  // A server that answers the upgrade with HTTP 404.
  declinedOptions.handshakeStatus = 404;
  ScriptedWsServer declined(declinedOptions);

  struct Case {
    const char* name;
    std::string url;
    std::string errorPart;
  };
  const Case cases[] = {
      {"refused", "ws://127.0.0.1:" + std::to_string(closedPort()) + "/ws", "connect: Connection refused"},
      {"no handshake answer", silent.url(), "handshake timed out after 300ms"},
      {"handshake declined", declined.url(), "websocket handshake"},
      {"not a WebSocket URL", "http://127.0.0.1:1/ws", "malformed relay URL"},
      {"no host", "ws:///ws", "malformed relay URL"},
  };
  ClientOptions options = fastOptions();
  // The 300ms handshake limit must appear in the time-out error.
  options.handshakeTimeout = 300ms;
  for (const auto& c : cases) {
    auto started = std::chrono::steady_clock::now();
    // URL errors, connect errors and handshake errors all come back through Connect's error
    // result.
    auto client = Connect(c.url, nullptr, options);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(client.ok()) << c.name;
    EXPECT_NE(client.error().find(c.errorPart), std::string::npos) << c.name << ": " << client.error();
    // Every failure, the time-out included, must come back within 3 seconds.
    EXPECT_LT(took, 3s) << c.name;
  }
}

TEST(SignalClientTls, CertificateMustBeTrustedAndNameTheDialledHost) {
  auto local = testing::makeSelfSignedCertificate("DNS:localhost,IP:127.0.0.1");
  auto elsewhere = testing::makeSelfSignedCertificate("DNS:relay.example");
  ScriptedWsServer::Options localOptions = pingingServer();
  localOptions.certPem = local.certPem;
  localOptions.keyPem = local.keyPem;
  ScriptedWsServer localServer(localOptions);
  ScriptedWsServer::Options elsewhereOptions = pingingServer();
  elsewhereOptions.certPem = elsewhere.certPem;
  elsewhereOptions.keyPem = elsewhere.keyPem;
  ScriptedWsServer elsewhereServer(elsewhereOptions);

  struct Case {
    const char* name;
    ScriptedWsServer* server;
    const char* host;
    std::string trust;
    bool ok;
  };
  // A connection succeeds only when the anchor is the server's own certificate and that
  // certificate names the dialled host or address; trusting another server's certificate or
  // dialling a name it lacks fails.
  const Case cases[] = {
      {"self-signed, not trusted", &localServer, "localhost", "", false},
      {"self-signed by address, not trusted", &localServer, "127.0.0.1", "", false},
      {"trusted, named host", &localServer, "localhost", local.certPem, true},
      {"trusted, named address", &localServer, "127.0.0.1", local.certPem, true},
      {"trusted, other host name", &elsewhereServer, "localhost", elsewhere.certPem, false},
      {"trusted, address not named", &elsewhereServer, "127.0.0.1", elsewhere.certPem, false},
      {"trusted anchor of another server", &elsewhereServer, "localhost", local.certPem, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientOptions options = fastOptions();
    // With an empty anchor neither self-signed certificate is accepted.
    options.extraTrustAnchorPem = c.trust;
    Inbox inbox;
    // url(host) puts the case's host name or address in the URL.
    auto client = Connect(c.server->url(c.host), inbox.handler(), options);
    if (!c.ok) {
      ASSERT_FALSE(client.ok());
      // Refusals name tls in the error.
      EXPECT_NE(client.error().find("tls"), std::string::npos) << client.error();
      continue;
    }
    ASSERT_TRUE(client.ok()) << client.error();
    ASSERT_TRUE(c.server->waitForClient());
    // A trusted connection carries a full exchange both ways.
    ASSERT_TRUE((*client)->Send(message("register")).ok());
    ASSERT_TRUE(waitFor([&] { return c.server->texts().size() == 1; }));
    EXPECT_EQ(c.server->texts()[0], R"({"type":"register"})");
    ASSERT_TRUE(c.server->sendText(R"({"type":"registered"})"));
    EXPECT_TRUE(inbox.waitForType("registered"));
    (*client)->Close();
    ASSERT_TRUE(waitFor([&] { return c.server->connectionEnded(); }));
  }
  // At least one refused handshake was also counted as a failure by a server.
  EXPECT_GE(localServer.tlsFailures() + elsewhereServer.tlsFailures(), 1);
}

}  // namespace
}  // namespace norvane::signal
