#include "app/page_burst.h"

#include <memory>
#include <mutex>
#include <string>

#include "app/agent_sessions.h"
#include "app/config.h"
#include "app/globals.h"
#include "app/history.h"
#include "app/host_registration.h"
#include "app/host_state.h"
#include "app/locks.h"
#include "app/stream_state.h"
#include "base/log.h"
#include "base/text.h"

namespace norvane::app {
namespace {

// The capture method the page shows: the active session's remote one when
// its host has reported it, else this machine's.
std::string shownCaptureMethod() {
  std::lock_guard lock(globalMu);
  return remoteCaptureMethod.empty() ? captureMethod : remoteCaptureMethod;
}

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
  const std::string capture = shownCaptureMethod();
  base::OrderedJson m = base::OrderedJson::object();
  m["type"] = "init";
  m["code"] = code;
  m["password"] = password;
  m["locked"] = locked;
  // PENDING (clipboard sharing): the clipboard switch; off until it exists.
  m["clipboard"] = false;
  m["capture_method"] = capture;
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
  regenerateIfOwnCode(code, "auto_connect");
  addHistoryEntry(code, pass);
  (void)updateFavoritePass(code, pass);
  sendJSON(conn, historyMessage());
  sendJSON(conn, favoritesMessage());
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
  sendJSON(conn, historyMessage());
  sendJSON(conn, favoritesMessage());
  sendJSON(conn, relayStatusMessage());
  if (auto mode = currentStreamModeMessage()) sendJSON(conn, *mode);
  // The active viewer session's screen, when its size is known.
  int width = 0, height = 0;
  {
    std::lock_guard lock(globalMu);
    width = remoteW;
    height = remoteH;
  }
  if (width > 0 && height > 0) {
    sendJSON(conn, base::OrderedJson{
                       {"type", "screen_info"}, {"width", width}, {"height", height}, {"capture_method", shownCaptureMethod()}});
  }
  if (!getAllAgentSessions().empty()) broadcastSessionList();
  deliverAutoConnect(conn);
}

}  // namespace norvane::app
