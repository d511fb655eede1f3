#include "app/page_burst.h"

#include <unistd.h>

#include <mutex>
#include <string>

#include "app/config.h"
#include "app/globals.h"
#include "app/locks.h"
#include "base/log.h"
#include "base/text.h"

namespace norvane::app {
namespace {

base::OrderedJson initMessage() {
  std::string code;
  std::string password;
  bool locked = false;
  {
    std::lock_guard lock(globalMu);
    code = hostSession;
    password = hostPassword;
    locked = hostPassLocked;
  }
  base::OrderedJson m = base::OrderedJson::object();
  m["type"] = "init";
  m["code"] = code;
  m["password"] = password;
  m["locked"] = locked;
  // PENDING (clipboard sharing): the clipboard switch; off until it exists.
  m["clipboard"] = false;
  // PENDING (viewer sessions, screen capture): the active session's remote
  // capture method, else the resolved local one; for now the requested one.
  m["capture_method"] = captureMethod;
  m["machine_name"] = loadMachineName();
  m["elevated"] = ::geteuid() == 0;
  // PENDING (self-update): update_version, update_url and update_beta.
  return m;
}

// Hands a link's code and password to the first page that connects.
void deliverAutoConnect(PageConn& conn) {
  std::string code;
  std::string pass;
  {
    std::lock_guard lock(globalMu);
    code = std::move(autoConnectCode);
    pass = std::move(autoConnectPass);
    autoConnectCode.clear();
    autoConnectPass.clear();
  }
  base::logf("Checking auto_connect: code={} pass={}", base::quote(code), base::quote(std::string(pass.size(), '*')));
  if (code.empty()) return;
  // PENDING (host registration): a code equal to the host's own code makes
  // the host take a new one. PENDING (history): the code and password are
  // added to the history, and "history" and "favorites" are sent first.
  base::OrderedJson m = base::OrderedJson::object();
  m["type"] = "auto_connect";
  m["code"] = code;
  m["pass"] = pass;
  sendJSON(conn, m);
}

}  // namespace

void sendConnectBurst(PageConn& conn) {
  sendJSON(conn, initMessage());
  // PENDING (autostart): "auto_start_state".
  // PENDING (history and favourites): "history" and "favorites".
  base::OrderedJson relay = base::OrderedJson::object();
  relay["type"] = "relay_status";
  // PENDING (host registration): true while the host's relay client is open;
  // "host_version" from the active viewer session.
  relay["connected"] = false;
  sendJSON(conn, relay);
  // PENDING (streaming): "stream_mode" while this machine streams.
  // PENDING (viewer sessions): "screen_info" and the session list broadcast.
  deliverAutoConnect(conn);
}

}  // namespace norvane::app
