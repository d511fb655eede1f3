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
// a time, each with its own time limit; a failed write reports why (the
// connection itself ends on its next read).
class PageConn {
 public:
  virtual ~PageConn() = default;
  virtual base::Result<void> writeText(std::string_view text) = 0;
  virtual base::Result<void> writeBinary(std::string_view bytes) = 0;
  // Ends the connection; the page reconnects.
  virtual void close() {}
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

// Whether `sessionID` names the active viewer session (text equality: ""
// is "active" exactly when no session is). The viewer-session registry
// (agent_sessions.cpp) answers it.
bool isActiveSession(const std::string& sessionID);
// broadcastToBrowsers, only for the active viewer session.
void broadcastActiveOnly(const std::string& sessionID, const base::OrderedJson& value);
// A picture of the active viewer session to every page, bytes unchanged.
void forwardBinaryIfActive(const std::string& sessionID, std::string_view bytes);

}  // namespace norvane::app
