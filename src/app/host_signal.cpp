#include "app/host_signal.h"

#include <mutex>

#include "app/globals.h"
#include "app/host_state.h"
#include "app/locks.h"
#include "app/pages.h"
#include "base/log.h"
#include "base/text.h"

namespace norvane::app {
namespace {

using protocol::SignalMessage;

void onRegistered(const SignalMessage& msg) {
  std::string code, password;
  {
    std::lock_guard lock(globalMu);
    if (!hostSession.empty() && msg.session != hostSession) {
      base::logf("WARNING: relay returned session {} but we expected {} — keeping ours", base::quote(msg.session),
                 base::quote(hostSession));
    } else if (hostSession.empty()) {
      hostSession = msg.session;
      base::logf("Session (from relay): {}", hostSession);
    }
    hostTURNURLs = msg.turnUrls;
    hostTURNUser = msg.turnUsername;
    hostTURNPass = msg.turnPassword;
    code = hostSession;
    password = hostPassword;
  }
  broadcastToBrowsers(base::OrderedJson{{"type", "init"}, {"code", code}, {"password", password}});
  // The window's title shows the code once the window exists.
}

void onRelayError(const SignalMessage& msg) {
  base::logf("Relay error: {}", msg.error);
  const bool sessionError = msg.error.find("не найден") != std::string::npos ||
                            msg.error.find("токен") != std::string::npos ||
                            msg.error.find("занят") != std::string::npos;
  if (!sessionError) return;
  std::shared_ptr<signal::Client> client;
  {
    std::lock_guard lock(globalMu);
    client = hostSigClient;
    elevateResumeFailed = true;
  }
  if (client) {
    base::logLine("Closing relay connection due to session error, will reconnect...");
    client->Close();
  }
}

}  // namespace

void onHostSignal(SignalMessage msg) {
  if (msg.type == protocol::MsgRegistered) {
    onRegistered(msg);
  } else if (msg.type == protocol::MsgRelayPong) {
    std::lock_guard lock(globalMu);
    lastRelayPong = relayClock::now();
  } else if (msg.type == protocol::MsgError) {
    onRelayError(msg);
  }
  // Joins, offers, candidates and departures of viewers are handled here
  // once host peer connections exist.
}

}  // namespace norvane::app
