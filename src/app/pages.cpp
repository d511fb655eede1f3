#include "app/pages.h"

#include <utility>
#include <vector>

#include "app/locks.h"
#include "base/log.h"

namespace norvane::app {

std::mutex browserConnsMu;
std::map<std::string, std::shared_ptr<PageConn>> browserConns;

namespace {

using keyedConn = std::pair<std::string, std::shared_ptr<PageConn>>;

std::vector<keyedConn> snapshot() {
  std::lock_guard lock(browserConnsMu);
  return {browserConns.begin(), browserConns.end()};
}

// Removes the entry only while it still names the connection that failed.
void dropFailed(const keyedConn& kc) {
  std::lock_guard lock(browserConnsMu);
  auto it = browserConns.find(kc.first);
  if (it != browserConns.end() && it->second == kc.second) browserConns.erase(it);
}

// One pass over every page with browserWriteMu held throughout; a page whose
// write fails leaves the set (its own handler still ends it on its next read).
template <typename Write>
void writeToAll(std::string_view what, const Write& write) {
  auto conns = snapshot();
  if (conns.empty()) return;
  std::lock_guard lock(browserWriteMu);
  for (const auto& kc : conns) {
    auto written = write(*kc.second);
    if (!written) {
      base::logf("{}: write failed, removing browser conn {}: {}", what, kc.first, written.error());
      dropFailed(kc);
    }
  }
}

}  // namespace

void addBrowserConn(const std::string& key, std::shared_ptr<PageConn> conn) {
  std::lock_guard lock(browserConnsMu);
  browserConns[key] = std::move(conn);
}

void removeBrowserConn(const std::string& key) {
  std::lock_guard lock(browserConnsMu);
  browserConns.erase(key);
}

void sendJSON(PageConn& conn, const base::OrderedJson& value) {
  std::string text = base::dumpJson(value);
  std::lock_guard lock(browserWriteMu);
  (void)conn.writeText(text);  // a failed reply is ignored
}

void broadcastToBrowsers(const base::OrderedJson& value) {
  std::string text = base::dumpJson(value);
  writeToAll("broadcastToBrowsers", [&](PageConn& c) { return c.writeText(text); });
}

void broadcastBinary(std::string_view bytes) {
  writeToAll("broadcastBinary", [&](PageConn& c) { return c.writeBinary(bytes); });
}

void broadcastActiveOnly(const std::string& sessionID, const base::OrderedJson& value) {
  if (isActiveSession(sessionID)) broadcastToBrowsers(value);
}

void forwardBinaryIfActive(const std::string& sessionID, std::string_view bytes) {
  if (isActiveSession(sessionID)) broadcastBinary(bytes);
}

}  // namespace norvane::app
