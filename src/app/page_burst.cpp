#include "app/page_burst.h"

#include <memory>
#include <mutex>
#include <string>

#include "app/config.h"
#include "app/globals.h"
#include "app/host_registration.h"
#include "app/host_state.h"
#include "app/locks.h"
#include "app/stream_state.h"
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
  m["elevated"] = runningElevated();
  // PENDING (self-update): update_version, update_url and update_beta.
  return m;
}

// Whether the host's relay connection is open, with the version of the host
// that the active viewer session is connected to when it is known.
base::OrderedJson relayStatusMessage() {
  std::shared_ptr<signal::Client> client;
  std::string remoteVersion;
  {
    std::lock_guard lock(globalMu);
    client = hostSigClient;
    remoteVersion = remoteHostVersion;
  }
  base::OrderedJson m = base::OrderedJson::object();
  m["type"] = "relay_status";
  m["connected"] = client && !client->IsClosed();
  base::putString(m, "host_version", remoteVersion);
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
  std::string own;
  {
    std::lock_guard lock(globalMu);
    own = hostSession;
  }
  if (code == own) {
    base::logf("auto_connect: code {} collides with host session, regenerating host code", base::quote(code));
    resolveHostCodeCollision();
  }
  // PENDING (history): the code and password are added to the history, and
  // "history" and "favorites" are sent first.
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
  sendJSON(conn, relayStatusMessage());
  if (auto mode = currentStreamModeMessage()) sendJSON(conn, *mode);
  // PENDING (viewer sessions): "screen_info" and the session list broadcast.
  deliverAutoConnect(conn);
}

}  // namespace norvane::app
