// The local server with WebSocket clients acting as pages, on loopback.
#include <utility>  // before Asio: its C++20 headers use std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <gtest/gtest.h>

#include "app/agent_sessions.h"
#include "app/credentials.h"
#include "app/globals.h"
#include "app/host_state.h"
#include "app/local_server.h"
#include "app/locks.h"
#include "app/page_access.h"
#include "app/page_template.h"
#include "app/pages.h"
#include "app/paths.h"
#include "base/json.h"
#include "support/log_capture.h"
#include "support/scripted_ws_server.h"
#include "support/tempdir.h"
#include "support/waitfor.h"
#include "version/version.h"

namespace norvane::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Token the server expects from pages. The token cases below change one character of it or add
// one.
constexpr const char* kToken = "00112233445566778899aabbccddeeff";

// Counts overlapping occurrences, because the search resumes one character after each match.
size_t count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

// A page: a WebSocket client on its own I/O context.
class Page {
 public:
  // Connects to /ws with the given query and Origin ("" for none); on a
  // refused handshake `status` holds the HTTP status.
  Page(uint16_t port, const std::string& query, const std::string& origin = "") : ws_(io_) {
    // Large enough for the 4 MiB pictures broadcast in the stall test.
    ws_.read_message_max(64 << 20);
    tcp::resolver resolver(io_);
    asio::connect(beast::get_lowest_layer(ws_), resolver.resolve("127.0.0.1", std::to_string(port)));
    ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
      if (!origin.empty()) req.set(http::field::origin, origin);
    }));
    beast::error_code ec;
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/ws" + query, ec);
    // A refused handshake leaves open false instead of throwing, so tests can assert on it.
    open = !ec;
  }

  // The next text message as JSON (binary ones are returned as {"binary": size}).
  base::Json next() {
    beast::flat_buffer buf;
    beast::error_code ec;
    ws_.read(buf, ec);
    // A read error, such as the server closing the connection, becomes {"error": message}, which
    // tests detect with contains("error"). Unparsable text gives an empty Json.
    if (ec) return base::Json{{"error", ec.message()}};
    if (!ws_.got_text()) return base::Json{{"binary", buf.size()}};
    return base::parseJson(beast::buffers_to_string(buf.data())).valueOr(base::Json());
  }

  std::string nextType() { return base::getString(next(), "type"); }

  void send(const std::string& text) { ws_.write(asio::buffer(text)); }
  void sendJSON(const base::Json& j) { send(base::dumpJson(j)); }
  void shrinkReceiveBuffer() {
    // A small kernel receive buffer makes unread data back up sooner, so the server's writes to
    // this page stall.
    beast::get_lowest_layer(ws_).set_option(asio::socket_base::receive_buffer_size(4096));
  }

  bool open = false;

 private:
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_;
};

// One plain HTTP request; returns status and body.
std::pair<unsigned, std::string> httpRequest(uint16_t port, http::verb method, const std::string& target) {
  // A new connection is made for each request. The request is HTTP/1.1 with only a Host header,
  // and the reply is read whole.
  asio::io_context io;
  tcp::socket sock(io);
  sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  http::request<http::string_body> req(method, target, 11);
  req.set(http::field::host, "127.0.0.1");
  req.prepare_payload();
  http::write(sock, req);
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  http::read(sock, buf, res);
  return {res.result_int(), res.body()};
}

class LocalServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", home.path().c_str(), 1);
    app::initPaths();
    app::localServerTimings t;
    t.writeLimit = 300ms;
    t.pingInterval = 100ms;
    t.pingWriteLimit = 300ms;
    t.readTimeout = 2000ms;
    opened(t);
  }

  void opened(const app::localServerTimings& t) {
    // The old server is destroyed before a new one opens, so only one server and its pages exist
    // at a time. Port 0 picks a free port.
    server.reset();
    auto s = app::openLocalServer(0, t);
    ASSERT_TRUE(s.ok()) << s.error();
    server = std::move(s).value();
    // uiPort is set to the real port because origin checks and page rendering use it.
    app::uiPort = std::to_string(server->port());
    app::uiToken = kToken;
    app::uiTheme = "system";
    {
      std::lock_guard lock(app::globalMu);
      app::hostSession = "111-222-333-444-555";
      app::hostPassword = "pw123456";
      app::hostPassLocked = true;
    }
    // Globals are set before start so that the first burst already shows them.
    server->start();
  }

  void TearDown() override {
    server.reset();  // closes every page and waits for their handlers
    // Destroying the server must have removed every page connection.
    EXPECT_TRUE(app::browserConns.empty());
  }

  std::unique_ptr<Page> page(const std::string& origin = "") {
    // Connects with the valid token, so every page from here is accepted.
    auto p = std::make_unique<Page>(server->port(), std::string("?token=") + kToken, origin);
    EXPECT_TRUE(p->open);
    return p;
  }

  // Reads the burst of a page that was connected with no pending link.
  void readBurst(Page& p) {
    // Expected order of the burst a page gets when no link is pending.
    EXPECT_EQ(p.nextType(), "init");
    EXPECT_EQ(p.nextType(), "history");
    EXPECT_EQ(p.nextType(), "favorites");
    EXPECT_EQ(p.nextType(), "relay_status");
  }

  size_t pages() {
    std::lock_guard lock(app::browserConnsMu);
    return app::browserConns.size();
  }

  TempDir home;
  std::unique_ptr<net::Server> server;
};

// A pending link must go only to the first page. That page gets the normal burst, then history and
// favorites again with the link's code added, then auto_connect. The link is consumed, so the
// second page gets only the normal burst. Its password is logged as eight asterisks, never in
// clear text.
TEST_F(LocalServer, BurstArrivesInOrderAndTheLinkGoesToTheFirstPageOnly) {
  {
    std::lock_guard lock(app::globalMu);
    app::autoConnectCode = "123-456-789-012-345";
    app::autoConnectPass = "linkpass";
  }
  LogCapture log;
  auto first = page();
  base::Json init = first->next();
  EXPECT_EQ(base::getString(init, "type"), "init");
  EXPECT_EQ(base::getString(init, "code"), "111-222-333-444-555");
  EXPECT_EQ(base::getString(init, "password"), "pw123456");
  EXPECT_TRUE(base::getBool(init, "locked"));
  for (const char* key : {"clipboard", "capture_method", "machine_name", "elevated"}) {
    EXPECT_TRUE(init.contains(key)) << key;
  }
  EXPECT_EQ(first->nextType(), "history");
  EXPECT_EQ(first->nextType(), "favorites");
  base::Json relay = first->next();
  EXPECT_EQ(base::getString(relay, "type"), "relay_status");
  EXPECT_FALSE(base::getBool(relay, "connected"));
  // The link's code goes into the history before the page is told to connect.
  base::Json history = first->next();
  EXPECT_EQ(base::getString(history, "type"), "history");
  EXPECT_EQ(history["list"][0]["code"], "123-456-789-012-345");
  EXPECT_EQ(first->nextType(), "favorites");
  base::Json link = first->next();
  EXPECT_EQ(base::getString(link, "type"), "auto_connect");
  EXPECT_EQ(base::getString(link, "code"), "123-456-789-012-345");
  EXPECT_EQ(base::getString(link, "pass"), "linkpass");

  auto second = page();
  readBurst(*second);
  // Nothing else is queued for the second page: its next message is the reply.
  second->sendJSON({{"type", "get_beta_updates"}});
  EXPECT_EQ(second->nextType(), "beta_updates_state");

  std::string text = log.text();
  EXPECT_NE(text.find("Checking auto_connect: code=\"123-456-789-012-345\" pass=\"********\""), std::string::npos)
      << text;
  EXPECT_EQ(text.find("linkpass"), std::string::npos) << "the link's password must not reach the log";
}

TEST_F(LocalServer, BurstShowsTheRelayConnectionAndALinkToOurOwnCodeTakesANewCode) {
  ScriptedWsServer relay;
  auto client = signal::Connect(relay.url(), nullptr);
  ASSERT_TRUE(client.ok()) << client.error();
  {
    std::lock_guard lock(app::globalMu);
    app::hostSigClient = *client;
    app::remoteHostVersion = "2030.01.01-00.00";
    // A link to this machine's own code makes the host take a new code. code_update is sent before
    // the history, favorites and auto_connect that follow the link.
    app::autoConnectCode = "111-222-333-444-555";  // this machine's own code
    app::autoConnectPass = "x";
  }
  LogCapture log;
  auto p = page();
  EXPECT_EQ(p->nextType(), "init");
  EXPECT_EQ(p->nextType(), "history");
  EXPECT_EQ(p->nextType(), "favorites");
  base::Json status = p->next();
  EXPECT_EQ(base::getString(status, "type"), "relay_status");
  EXPECT_TRUE(base::getBool(status, "connected"));
  EXPECT_EQ(base::getString(status, "host_version"), "2030.01.01-00.00");
  EXPECT_EQ(p->nextType(), "code_update");
  EXPECT_EQ(p->nextType(), "history");
  EXPECT_EQ(p->nextType(), "favorites");
  EXPECT_EQ(p->nextType(), "auto_connect");
  EXPECT_TRUE(log.contains("auto_connect: code \"111-222-333-444-555\" collides with host session"));
  const std::string fresh = app::loadCodeFromConfig();
  EXPECT_NE(fresh, "111-222-333-444-555");
  // 19 characters matches the format of the fixture's code, five groups of three digits with four
  // dashes.
  EXPECT_EQ(fresh.size(), 19u);
  {
    std::lock_guard lock(app::globalMu);
    EXPECT_EQ(app::hostSession, fresh);
    // Reset so later tests see no relay connection or remote version.
    app::hostSigClient.reset();
    app::remoteHostVersion.clear();
  }
}

TEST_F(LocalServer, BroadcastsReachEveryPageAndRepliesOnlyTheAsker) {
  auto a = page();
  auto b = page();
  readBurst(*a);
  readBurst(*b);
  ASSERT_TRUE(waitFor([&] { return pages() == 2; }));

  // Unknown and malformed commands are ignored; the reply goes to the asker.
  a->send("not json");
  a->sendJSON({{"type", "no_such_command"}});
  a->sendJSON({{"type", "get_beta_updates"}});
  EXPECT_EQ(a->nextType(), "beta_updates_state");

  app::broadcastToBrowsers(base::OrderedJson{{"type", "toast"}, {"msg", "hi"}});
  app::broadcastBinary(std::string("\x01picture", 8));
  // b's next message is the broadcast, not a's reply.
  EXPECT_EQ(b->nextType(), "toast");
  EXPECT_EQ(b->next(), (base::Json{{"binary", 8}}));
  EXPECT_EQ(a->nextType(), "toast");
  EXPECT_EQ(a->next(), (base::Json{{"binary", 8}}));

  // No viewer session is active yet, so active-only messages go nowhere.
  app::forwardBinaryIfActive("s1", "x");
  app::broadcastActiveOnly("s1", base::OrderedJson{{"type", "ctrl"}});
  app::broadcastToBrowsers(base::OrderedJson{{"type", "marker"}});
  // The marker arriving next on both pages shows the two active-only calls sent nothing.
  EXPECT_EQ(a->nextType(), "marker");
  EXPECT_EQ(b->nextType(), "marker");
}

TEST_F(LocalServer, StalledPageIsDroppedAtTheNextBroadcastWithOneLogLine) {
  // A one-second write limit, so a stalled write fails quickly while the healthy page keeps up.
  app::localServerTimings t;
  t.writeLimit = 1000ms;
  opened(t);
  auto stalled = page();
  // This page never reads, not even its burst, so its TCP window fills up.
  stalled->shrinkReceiveBuffer();
  auto healthy = page();
  readBurst(*healthy);
  ASSERT_TRUE(waitFor([&] { return pages() == 2; }));
  // The healthy page reads all the time, as the real page does.
  std::vector<base::Json> received;
  // Reads until an error or the "after" marker, so join() below returns once the healthy page has
  // seen everything.
  std::thread reader([&] {
    for (;;) {
      base::Json m = healthy->next();
      received.push_back(m);
      if (m.contains("error") || base::getString(m, "type") == "after") return;
    }
  });
  LogCapture log;
  // Large pictures that the stalled page never reads: its write runs out of time.
  const std::string picture(4 << 20, 'p');
  // Three 4 MiB pictures. A write to the stalled page exceeds the limit and that page is removed,
  // so the later broadcasts skip it and exactly one failure line is logged.
  for (int i = 0; i < 3; ++i) app::broadcastBinary(picture);
  EXPECT_EQ(count(log.text(), "broadcastBinary: write failed, removing browser conn"), 1u) << log.text();
  EXPECT_EQ(pages(), 1u);
  app::broadcastToBrowsers(base::OrderedJson{{"type", "after"}});
  reader.join();
  // The healthy page must get all three pictures and the marker, with none of them lost because of
  // the stalled page.
  ASSERT_EQ(received.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(received[i], (base::Json{{"binary", picture.size()}}));
  EXPECT_EQ(count(log.text(), "write failed"), 1u) << log.text();
}

// Status of a WebSocket upgrade request: 101 when accepted.
unsigned upgradeStatus(uint16_t port, const std::string& query, const std::string& origin) {
  // Sends a raw upgrade request and reads only the response header, because the status alone shows
  // whether the upgrade was accepted (101) or refused (403).
  asio::io_context io;
  tcp::socket sock(io);
  sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  http::request<http::string_body> req(http::verb::get, "/ws" + query, 11);
  req.set(http::field::host, "127.0.0.1");
  req.set(http::field::upgrade, "websocket");
  req.set(http::field::connection, "Upgrade");
  req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  req.set(http::field::sec_websocket_version, "13");
  if (!origin.empty()) req.set(http::field::origin, origin);
  http::write(sock, req);
  beast::flat_buffer buf;
  http::response_parser<http::empty_body> res;
  res.skip(true);
  http::read_header(sock, buf, res);
  return res.get().result_int();
}

TEST_F(LocalServer, OriginAndTokenRules) {
  const std::string port = app::uiPort;
  struct Case {
    std::string query;
    std::string origin;
    bool accepted;
  } cases[] = {
      {std::string("?token=") + kToken, "", true},
      {std::string("?token=") + kToken, "http://localhost:" + port, true},
      {std::string("?token=") + kToken, "http://127.0.0.1:" + port, true},
      {std::string("?a=1&token=") + kToken, "", true},
      {std::string("?token=") + kToken, "http://evil.example:" + port, false},
      {std::string("?token=") + kToken, "http://localhost:1", false},
      {std::string("?token=") + kToken, "https://localhost:" + port, false},
      {std::string("?token=") + kToken, "null", false},
      {"", "", false},
      {"?token=", "http://localhost:" + port, false},
      {"?token=00112233445566778899aabbccddeefe", "", false},
      {std::string("?token=") + kToken + "0", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query + " origin=" + c.origin);
    EXPECT_EQ(upgradeStatus(server->port(), c.query, c.origin), c.accepted ? 101u : 403u);
    if (c.accepted) {
      Page p(server->port(), c.query, c.origin);
      ASSERT_TRUE(p.open);
      EXPECT_EQ(p.nextType(), "init");
    }
  }
}

TEST_F(LocalServer, EveryOtherPathServesThePageWithItsValues) {
  const std::string expected =
      app::renderPage(app::embeddedPage(), {app::uiPort, "system", false, version::Version()});
  EXPECT_EQ(expected.find("__PORT__"), std::string::npos);
  EXPECT_NE(expected.find("'" + app::uiPort + "'"), std::string::npos);
  // Any method and any path other than /ws serves the same rendered page, and "/wsx" does not
  // count as /ws.
  for (auto [method, target] : {std::pair{http::verb::get, "/"}, std::pair{http::verb::get, "/a/b?c=d"},
                                std::pair{http::verb::post, "/"}, std::pair{http::verb::get, "/wsx"}}) {
    SCOPED_TRACE(target);
    auto [status, body] = httpRequest(server->port(), method, target);
    EXPECT_EQ(status, 200u);
    EXPECT_EQ(body, expected);
  }
  // The access token is never part of the page.
  EXPECT_EQ(expected.find(kToken), std::string::npos);
  // "/ws" is never the page: refused without the token, a bad request without an upgrade.
  EXPECT_EQ(httpRequest(server->port(), http::verb::get, "/ws").first, 403u);
  // With the token but no upgrade headers, /ws answers 400 instead of the page.
  EXPECT_EQ(httpRequest(server->port(), http::verb::get, std::string("/ws?token=") + kToken).first, 400u);
}

TEST(PageTemplate, EachPlaceholderIsReplacedOnceInOrder) {
  // Only the first occurrence of each placeholder is replaced, so later copies stay as written. In
  // this call the first autoStartBtn element gets a display:none style and the second is left
  // alone. The devtools flag renders as "true" or "false".
  const std::string tmpl =
      "__PORT__ __PORT__ __INITIAL_THEME__ __DEVTOOLS_ENABLED__ __APP_VERSION__ __INITIAL_THEME__ "
      "<b id=\"autoStartBtn\"></b><i id=\"autoStartBtn\"></i>";
  EXPECT_EQ(app::renderPage(tmpl, {"8080", "dark", true, "1.2"}),
            "8080 __PORT__ dark true 1.2 __INITIAL_THEME__ "
            "<b id=\"autoStartBtn\" style=\"display:none\"></b><i id=\"autoStartBtn\"></i>");
  EXPECT_EQ(app::renderPage("__DEVTOOLS_ENABLED__", {"1", "light", false, "v"}), "false");
}

TEST_F(LocalServer, SilentPageIsClosedAtItsReadDeadlineAndOversizeMessagesEndTheConnection) {
  app::localServerTimings t;
  // A 300 ms read deadline with pings an hour apart, so nothing renews the deadline and a page
  // that sends nothing is closed. Messages larger than 1024 bytes are refused.
  t.readTimeout = 300ms;
  t.pingInterval = 1h;  // no pings: nothing renews the deadline
  t.maxMessageSize = 1024;
  opened(t);
  LogCapture log;
  auto silent = page();
  EXPECT_TRUE(waitFor([&] { return log.contains("browser ws read error: i/o timeout"); }, 5s)) << log.text();

  auto big = page();
  readBurst(*big);
  big->send(std::string(2048, 'x'));
  // The 2048-byte message exceeds the limit, so the server ends the connection and the next read
  // returns an error.
  EXPECT_TRUE(big->next().contains("error"));
}

TEST_F(LocalServer, PongsKeepAPageAlivePastItsReadDeadline) {
  app::localServerTimings t;
  // Pings every 100 ms against a 400 ms deadline. Each pong the client returns while it waits in
  // read renews the deadline.
  t.readTimeout = 400ms;
  t.pingInterval = 100ms;
  opened(t);
  LogCapture log;
  auto p = page();
  readBurst(*p);
  // The client answers pings while it reads; a broadcast 1.2 s later still arrives.
  std::thread later([] {
    // 1.2 s is three times the read deadline, so the page survives only if its pongs keep
    // extending it.
    std::this_thread::sleep_for(1200ms);  // the time that must pass for the deadline to matter
    app::broadcastToBrowsers(base::OrderedJson{{"type", "still_here"}});
  });
  EXPECT_EQ(p->nextType(), "still_here");
  later.join();
  EXPECT_FALSE(log.contains("read error")) << log.text();
}

TEST(PageAccess, TokensAreRandomAndCheckedExactly) {
  // A token is 32 characters and two calls give different values. The check needs exactly one
  // token parameter with the exact value, so a repeated token, an empty expected token and
  // "xtoken" are all refused.
  std::string a = app::newAccessToken();
  std::string b = app::newAccessToken();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_TRUE(app::pageTokenValid("token=" + a, a));
  EXPECT_FALSE(app::pageTokenValid("token=" + a + "&token=" + a, a));
  EXPECT_FALSE(app::pageTokenValid("token=", ""));
  EXPECT_FALSE(app::pageTokenValid("xtoken=" + a, a));
}

TEST_F(LocalServer, BurstShowsTheActiveSessionsScreenAndTheSessionList) {
  // An active viewer session with a 1024x768 remote screen and the remote capture method "gdi".
  // After relay_status, the burst must show that screen and the session list. The session is
  // removed and the globals cleared at the end.
  auto session = std::make_shared<app::AgentSession>("s7", "999-000-999-000-999", "pw", "Office");
  app::addAgentSession(session);
  app::setActiveAgentSession("s7");
  app::syncGlobalsFromSession(session);
  session->setRemoteSizeIfActive(1024, 768);
  {
    std::lock_guard lock(app::globalMu);
    app::remoteCaptureMethod = "gdi";
  }
  auto p = page();
  base::Json init = p->next();
  EXPECT_EQ(base::getString(init, "capture_method"), "gdi") << "the remote host's method";
  EXPECT_EQ(p->nextType(), "history");
  EXPECT_EQ(p->nextType(), "favorites");
  EXPECT_EQ(p->nextType(), "relay_status");
  base::Json screen = p->next();
  EXPECT_EQ(base::getString(screen, "type"), "screen_info");
  EXPECT_EQ(base::getInt(screen, "width"), 1024);
  EXPECT_EQ(base::getInt(screen, "height"), 768);
  EXPECT_EQ(base::getString(screen, "capture_method"), "gdi");
  base::Json list = p->next();
  EXPECT_EQ(base::getString(list, "type"), "session_list");
  EXPECT_EQ(base::getString(list, "active_id"), "s7");
  EXPECT_EQ(list["sessions"][0]["display_name"], "Office");
  app::deleteAgentSession("s7");
  app::syncGlobalsFromSession(nullptr);
}

}  // namespace
}  // namespace norvane::testing
