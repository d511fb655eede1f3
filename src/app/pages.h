// Notifications to the connected pages (the program's own window and any
// second instance talking to this one). Every write to every page goes
// through here, under browserWriteMu.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/json.h"

namespace norvane::app {

// One open page connection. Writes are made with browserWriteMu held, one at
// a time; a write that fails is ignored (the connection ends on its next read).
class PageConn {
 public:
  virtual ~PageConn() = default;
  virtual void writeText(std::string_view text) = 0;
  virtual void writeBinary(std::string_view bytes) = 0;
};

// Every open page connection, by a key unique while the connection lives.
// Guarded by browserConnsMu (a short-lived lock of its own: the set is copied
// out before anything is written).
extern std::mutex browserConnsMu;
extern std::map<std::string, std::shared_ptr<PageConn>> browserConns;

void addBrowserConn(const std::string& key, std::shared_ptr<PageConn> conn);
void removeBrowserConn(const std::string& key);

// One text message to one page.
void sendJSON(PageConn& conn, const base::OrderedJson& value);
// One text message, encoded once, to every page.
void broadcastToBrowsers(const base::OrderedJson& value);
// One binary message to every page.
void broadcastBinary(std::string_view bytes);

}  // namespace norvane::app
