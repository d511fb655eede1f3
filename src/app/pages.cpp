#include "app/pages.h"

#include <vector>

#include "app/locks.h"

namespace norvane::app {

std::mutex browserConnsMu;
std::map<std::string, std::shared_ptr<PageConn>> browserConns;

namespace {

std::vector<std::shared_ptr<PageConn>> snapshot() {
  std::lock_guard lock(browserConnsMu);
  std::vector<std::shared_ptr<PageConn>> out;
  out.reserve(browserConns.size());
  for (const auto& [key, conn] : browserConns) out.push_back(conn);
  return out;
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
  conn.writeText(text);
}

void broadcastToBrowsers(const base::OrderedJson& value) {
  auto conns = snapshot();
  if (conns.empty()) return;
  std::string text = base::dumpJson(value);
  std::lock_guard lock(browserWriteMu);
  for (const auto& c : conns) c->writeText(text);
}

void broadcastBinary(std::string_view bytes) {
  auto conns = snapshot();
  std::lock_guard lock(browserWriteMu);
  for (const auto& c : conns) c->writeBinary(bytes);
}

}  // namespace norvane::app
