/*
 * Routes signalling between hosts and viewers under the single mutex mu_. onMessage decodes the
 * text and finds or creates the connection's PeerState, and dispatch picks a handler by message
 * type and the connection's role. hosts_ (by code key), viewers_ (by agent id) and peers_ (by
 * connection id) must change together: an admitted agent id sits both in viewers_ and in its
 * host's viewers set, and the viewer's PeerState points back to the host key. A host that
 * announces a restart keeps its code and viewers until it resumes with its token, re-registers
 * with the same password, or is released by expire after its deadline.
 */
#include "relay/router.h"

#include <cctype>

#include "base/log.h"
#include "base/random.h"
#include "base/text.h"
#include "base/task.h"
#include "relay/secrets.h"

namespace norvane::relay {
namespace {

// Field limits: codes, passwords, names and versions are short texts; SDP
// and candidates are bounded by the message size limit alone.
constexpr size_t kCodeLimit = 64;
constexpr size_t kSecretLimit = 1024;
constexpr size_t kNameLimit = 256;

// User-facing error texts, sent as the error member of an "error" message.
constexpr const char* kErrBusy = "Код сессии занят другим хостом";
constexpr const char* kErrNotFound = "Хост не найден";
constexpr const char* kErrWrongPassword = "Неверный пароль";
constexpr const char* kErrRejected = "Хост отклонил подключение";
constexpr const char* kErrHostGone = "Хост отключился";
constexpr const char* kErrBadToken = "Недействительный или просроченный токен возобновления";
constexpr const char* kErrInUse = "Соединение уже используется";
constexpr const char* kErrBadCode = "Недопустимый код сессии";
constexpr const char* kErrTooManyPending = "Слишком много ожидающих запросов на подключение, повторите позже";

// Wall-clock seconds since the Unix epoch, unlike the steady Clock used for deadlines, because the
// expiry written into TURN usernames is an absolute time.
int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Builds the key one character at a time: separators are skipped, letters and digits are kept as
// written, and the first other character empties the result. "123-456 789" gives "123456789",
// while "12_3" gives "". Case is kept, so "ab" and "AB" are different keys.
std::string sessionKey(std::string_view code) {
  std::string key;
  for (char c : code) {
    if (c == '-' || c == ' ') continue;
    // The cast keeps std::isalnum defined for bytes above 127, which would be negative as plain
    // char.
    if (!std::isalnum(static_cast<unsigned char>(c))) return {};
    key += c;
  }
  return key;
}

// limiter_ is built from settings_.limiter, not from the moved-from argument; this relies on
// settings_ being declared before limiter_.
Router::Router(RouterSettings settings) : settings_(std::move(settings)), limiter_(settings_.limiter) {}

size_t Router::hostCount() const {
  std::lock_guard lock(mu_);
  return hosts_.size();
}

// Parsing happens before the lock is taken, so a malformed message is dropped without contending
// for mu_.
void Router::onMessage(const PeerPtr& peer, std::string_view text) {
  auto msg = decodeMessage(text);
  if (!msg) return;
  std::string type = base::getString(*msg, "type");
  auto now = Clock::now();
  std::lock_guard lock(mu_);
  // operator[] creates a Role::none state on a connection's first valid message; onClose erases
  // it.
  PeerState& state = peers_[peer->id()];
  dispatch(peer, state, type, *msg, now);
}

// The order of tests matters for "ice": from a viewer it goes to the host, and from anyone else it
// is handled as a host's candidate for a viewer, where handleHostSignal checks the target.
void Router::dispatch(const PeerPtr& peer, PeerState& state, const std::string& type, const base::Json& msg,
                      Clock::time_point now) {
  if (type == "relay_ping") {
    deliver(peer, Signal{.type = "relay_pong"});
  } else if (type == "register") {
    handleRegister(peer, state, msg);
  } else if (type == "unregister") {
    handleUnregister(peer, state);
  } else if (type == "update_password") {
    handleUpdatePassword(peer, state, msg);
  } else if (type == "join") {
    handleJoin(peer, state, msg, now);
  } else if (type == "join_approved" || type == "join_rejected") {
    handleJoinAnswer(peer, state, msg, type == "join_approved");
  } else if (type == "offer" || type == "ice_restart" || (type == "ice" && state.role == Role::viewer)) {
    handleViewerSignal(peer, state, type, msg);
  } else if (type == "answer" || type == "ice") {
    handleHostSignal(peer, state, type, msg);
  } else if (type == "leave") {
    handleLeave(state);
  } else if (type == "host_reconnecting") {
    handleHostReconnecting(peer, state, msg, now);
  } else if (type == "resume_session") {
    handleResume(peer, state, msg, now);
  }
  // Any other type is ignored, as every party of the protocol does.
}

void Router::handleRegister(const PeerPtr& peer, PeerState& state, const base::Json& msg) {
  // A connection already acting as a viewer or waiting for approval cannot also become a host; an
  // empty session asks the relay to pick a code.
  if (state.role == Role::viewer || state.role == Role::waiting) return sendError(peer, kErrInUse);
  std::string code = getBoundedString(msg, "session", kCodeLimit);
  if (code.empty()) code = newSessionCode();
  std::string key = sessionKey(code);
  if (key.empty()) return sendError(peer, kErrBadCode);

  std::string password = getBoundedString(msg, "password", kSecretLimit);
  std::string version = getBoundedString(msg, "version", kNameLimit);
  bool elevated = base::getBool(msg, "elevated");
  std::string hostName = getBoundedString(msg, "host_name", kNameLimit);
  std::string hostOs = getBoundedString(msg, "host_os", kNameLimit);

  if (state.role == Role::host && state.hostKey != key) {
    // A new code on the same connection replaces the old registration.
    releaseHost(state.hostKey, "re-registered under another code");
    state = PeerState{};
  }

  auto it = hosts_.find(key);
  // Another live connection holds the code. A repeated registration by this same connection, such
  // as after a name change, passes.
  if (it != hosts_.end() && it->second.peer && it->second.peer->id() != peer->id()) {
    base::logf("[RELAY] conn {}: register {} refused: held by conn {}", peer->id(), code, it->second.peer->id());
    return sendError(peer, kErrBusy);
  }
  if (it != hosts_.end() && !it->second.peer && !secretsEqual(password, it->second.password)) {
    // A restarting host keeps its code until its wait ends; only the same
    // host (the same password) may take it over early.
    base::logf("[RELAY] conn {}: register {} refused: host is restarting", peer->id(), code);
    return sendError(peer, kErrBusy);
  }

  // After the two refusals, an existing record with a peer can only be this connection's own, and
  // one without a peer is a restarting host whose password matched.
  bool sameConnection = it != hosts_.end() && it->second.peer;
  bool takeover = it != hosts_.end() && !it->second.peer;
  // operator[] creates the record for a new code; for an existing one, its viewers, pending joins
  // and resume deadline are kept.
  HostRecord& host = hosts_[key];
  host.code = code;
  host.peer = peer;
  host.password = password;
  host.hostName = hostName;
  host.hostOs = hostOs;
  // A re-registration after a name change carries no version and no
  // elevation: it keeps those it had.
  if (!version.empty() || !sameConnection) {
    host.version = version;
    host.elevated = elevated;
  }
  state.role = Role::host;
  state.hostKey = key;
  base::logf("[RELAY] conn {} ({}): host registered session {} (version={}, name={}, elevated={})", peer->id(),
             peer->remote(), code, host.version, base::quote(host.hostName), host.elevated);

  // The reply carries the code as stored, so this is how a generated code reaches the host,
  // together with TURN credentials for it.
  deliver(peer, withTurn(Signal{.type = "registered", .session = code}, code));
  if (takeover) {
    // The token is spent: the new connection took the code over, so the earlier restart can no
    // longer be resumed.
    host.resumeToken.clear();
    Signal back{.type = "host_reconnected", .version = host.version, .elevated = host.elevated, .hostOs = host.hostOs};
    // Viewers kept through the restart learn that the host is back and what version and elevation
    // it now runs with.
    for (const auto& agentId : host.viewers) deliver(viewers_[agentId].peer, back);
  }
}

void Router::handleUnregister(const PeerPtr& peer, PeerState& state) {
  if (state.role != Role::host) return;
  base::logf("[RELAY] conn {}: host unregistered", peer->id());
  releaseHost(state.hostKey, "unregistered");
  state = PeerState{};
}

// Only future joins see the new password; viewers already admitted stay.
void Router::handleUpdatePassword(const PeerPtr& peer, PeerState& state, const base::Json& msg) {
  if (state.role != Role::host) return;
  hosts_[state.hostKey].password = getBoundedString(msg, "password", kSecretLimit);
  base::logf("[RELAY] conn {}: host password updated", peer->id());
}

void Router::handleJoin(const PeerPtr& peer, PeerState& state, const base::Json& msg, Clock::time_point now) {
  // Only a fresh connection may join. A code with an empty key counts as unknown, and so does a
  // host that is restarting (no peer).
  if (state.role != Role::none) return sendError(peer, kErrInUse);
  std::string code = getBoundedString(msg, "session", kCodeLimit);
  std::string key = sessionKey(code);
  auto it = key.empty() ? hosts_.end() : hosts_.find(key);
  if (it == hosts_.end() || !it->second.peer) {
    base::logf("[RELAY] conn {} ({}): join {}: no such host", peer->id(), peer->remote(), code);
    return sendError(peer, kErrNotFound);
  }
  HostRecord& host = it->second;
  // The viewer's self-description is bounded and stored now, whether the join is admitted at once
  // or waits.
  PendingJoin join{peer, getBoundedString(msg, "version", kNameLimit), getBoundedString(msg, "host_name", kNameLimit),
                   getBoundedString(msg, "agent_session", kCodeLimit)};

  std::string password = getBoundedString(msg, "password", kSecretLimit);
  // A join with a password is decided at once; a join without one waits for the host's user to
  // approve it.
  if (!password.empty()) {
    if (auto locked = limiter_.lockedFor(key, now); locked.count() > 0) {
      // The lock time is rounded up to whole seconds for the message: 1500 ms gives 2 and 1000 ms
      // gives 1.
      int64_t seconds = (locked.count() + 999) / 1000;
      base::logf("[RELAY] conn {} ({}): join {} refused: locked for {}s after wrong passwords", peer->id(),
                 peer->remote(), code, seconds);
      return sendError(peer, fmt::format("Слишком много неверных паролей. Повторите через {} с", seconds));
    }
    // A host with no password set admits nobody by password, and such an attempt still counts as a
    // failure.
    if (host.password.empty() || !secretsEqual(password, host.password)) {
      auto lock = limiter_.recordFailure(key, now);
      base::logf("[RELAY] conn {} ({}): join {}: wrong password (lock {}ms)", peer->id(), peer->remote(), code,
                 lock.count());
      return sendError(peer, kErrWrongPassword);
    }
    // Success is reported to the limiter for this code, and the viewer is admitted without asking
    // the host.
    limiter_.recordSuccess(key);
    return admit(host, key, join);
  }

  // Checked before a request id is made: at the default of 16, a 17th waiting join is refused
  // until one is answered or withdrawn.
  if (host.pending.size() >= settings_.maxPendingJoins) return sendError(peer, kErrTooManyPending);
  // 16 random bytes, 32 hex characters; the host answers with it in request_id.
  std::string requestId = randomHex(16);
  host.pending[requestId] = join;
  state.role = Role::waiting;
  state.hostKey = key;
  state.requestId = requestId;
  base::logf("[RELAY] conn {} ({}): join {} waits for the host's approval (req={})", peer->id(), peer->remote(), code,
             requestId);
  // The host sees only the request id here; the viewer's name and version reach it in agent_joined
  // on approval.
  deliver(host.peer, Signal{.type = "join_request", .requestId = requestId});
  deliver(peer, Signal{.type = "join_pending"});
}

void Router::handleJoinAnswer(const PeerPtr& peer, PeerState& state, const base::Json& msg, bool approved) {
  if (state.role != Role::host) return;
  HostRecord& host = hosts_[state.hostKey];
  // Unknown or already answered request ids are ignored, so a duplicate answer does nothing.
  auto it = host.pending.find(base::getString(msg, "request_id"));
  if (it == host.pending.end()) return;
  // Copied before erase, which would otherwise leave the reference dangling.
  PendingJoin join = it->second;
  host.pending.erase(it);
  PeerState& viewer = peers_[join.viewer->id()];
  // The viewer leaves Role::waiting either way: on approval admit makes it a viewer, and on
  // rejection it is back to none and may join again.
  viewer = PeerState{};
  base::logf("[RELAY] conn {}: join request {} {}", peer->id(), base::getString(msg, "request_id"),
             approved ? "approved" : "rejected");
  if (approved) return admit(host, state.hostKey, join);
  sendError(join.viewer, kErrRejected);
}

void Router::admit(HostRecord& host, const std::string& hostKey, const PendingJoin& join) {
  // The agent id is 8 random bytes (16 hex characters). It is the viewers_ key and the target the
  // host addresses, and the viewer gets "joined" with the host's details while the host gets
  // "agent_joined" with the viewer's.
  std::string agentId = randomHex(8);
  viewers_[agentId] = ViewerRecord{join.viewer, hostKey};
  host.viewers.insert(agentId);
  PeerState& state = peers_[join.viewer->id()];
  state.role = Role::viewer;
  state.hostKey = hostKey;
  state.agentId = agentId;
  base::logf("[RELAY] conn {} ({}): joined {} as agent {} (version={}, name={})", join.viewer->id(),
             join.viewer->remote(), host.code, agentId, join.version, base::quote(join.agentName));
  deliver(join.viewer, withTurn(Signal{.type = "joined",
                                       .session = host.code,
                                       .agentId = agentId,
                                       .version = host.version,
                                       .hostName = host.hostName,
                                       .elevated = host.elevated,
                                       .hostOs = host.hostOs},
                                host.code));
  deliver(host.peer, Signal{.type = "agent_joined",
                            .agentId = agentId,
                            .version = join.version,
                            .agentName = join.agentName,
                            .agentSession = join.agentSession});
}

void Router::handleViewerSignal(const PeerPtr& peer, PeerState& state, const std::string& type,
                                const base::Json& msg) {
  // Offers and ICE restarts from a connection that is not an admitted viewer are dropped without a
  // reply.
  if (state.role != Role::viewer) {
    // Logging is throttled across all connections: the first 5 drops are logged, then only every
    // 100th (100, 200, ...).
    if (++droppedRoutes_ <= 5 || droppedRoutes_ % 100 == 0) {
      base::logf("[RELAY] conn {}: dropped {} from a connection that has not joined (dropped {})", peer->id(), type,
                 droppedRoutes_);
    }
    return;
  }
  const HostRecord& host = hosts_[state.hostKey];
  if (!host.peer) return;  // the host is restarting: nothing to hand it to
  // target is always the sender's own agent id, set here, so a viewer cannot speak for another and
  // the host knows who sent it.
  Signal out{.type = type, .target = state.agentId};
  if (type == "offer") {
    out.sdp = base::getString(msg, "sdp");
    base::logf("[RELAY] offer from agent {} to {} (len={})", state.agentId, host.code, out.sdp.size());
  }
  // An ice_restart carries neither SDP nor candidate; only its type and target reach the host.
  if (type == "ice") out.candidate = base::getString(msg, "candidate");
  deliver(host.peer, out);
}

void Router::handleHostSignal(const PeerPtr& peer, PeerState& state, const std::string& type,
                              const base::Json& msg) {
  std::string target = base::getString(msg, "target");
  // The target must be one of this host's admitted viewers; for any other role admitted is false
  // whatever the target.
  bool admitted = state.role == Role::host && hosts_[state.hostKey].viewers.count(target) > 0;
  if (!admitted) {
    if (++droppedRoutes_ <= 5 || droppedRoutes_ % 100 == 0) {
      base::logf("[RELAY] conn {}: dropped {} for agent {} not admitted to this host (dropped {})", peer->id(), type,
                 base::quote(target), droppedRoutes_);
    }
    return;
  }
  // The target is not forwarded, since it names the very viewer that receives it.
  Signal out{.type = type};
  if (type == "answer") {
    out.sdp = base::getString(msg, "sdp");
    base::logf("[RELAY] answer from {} to agent {} (len={})", hosts_[state.hostKey].code, target, out.sdp.size());
  } else {
    out.candidate = base::getString(msg, "candidate");
  }
  deliver(viewers_[target].peer, out);
}

void Router::handleLeave(PeerState& state) {
  // A viewer is removed and its host told; a waiting join is withdrawn without telling the host.
  if (state.role == Role::viewer) removeViewer(state);
  if (state.role == Role::waiting) removePending(state);
  state = PeerState{};
}

void Router::removeViewer(PeerState& state) {
  auto hostIt = hosts_.find(state.hostKey);
  // viewers_ is erased before the host lookup, so the agent id goes even when its host record is
  // gone; a restarting host (no peer) is not told.
  viewers_.erase(state.agentId);
  if (hostIt == hosts_.end()) return;
  hostIt->second.viewers.erase(state.agentId);
  base::logf("[RELAY] agent {} left {}", state.agentId, hostIt->second.code);
  if (hostIt->second.peer) deliver(hostIt->second.peer, Signal{.type = "agent_left", .agentId = state.agentId});
}

void Router::removePending(PeerState& state) {
  auto hostIt = hosts_.find(state.hostKey);
  if (hostIt != hosts_.end()) hostIt->second.pending.erase(state.requestId);
}

void Router::handleHostReconnecting(const PeerPtr& peer, PeerState& state, const base::Json& msg,
                                    Clock::time_point now) {
  // The wait is chosen here: a missing or non-positive timeout takes defaultReconnectWait, and
  // anything larger is capped at maxReconnectWait. With the defaults, 0 gives 30 s and 600 gives
  // 300 s.
  if (state.role != Role::host) return;
  HostRecord& host = hosts_[state.hostKey];
  int64_t wait = base::getInt(msg, "timeout");
  if (wait <= 0) wait = settings_.defaultReconnectWait.count();
  wait = std::min<int64_t>(wait, settings_.maxReconnectWait.count());
  // Each announcement makes a new token, replacing any earlier one. Only the host gets the token;
  // its viewers are told how long to wait.
  host.resumeToken = randomHex(32);
  host.resumeDeadline = now + std::chrono::seconds(wait);
  base::logf("[RELAY] conn {}: host {} restarting, its {} viewer(s) wait up to {}s", peer->id(), host.code,
             host.viewers.size(), wait);
  deliver(peer, Signal{.type = "host_reconnecting", .resumeToken = host.resumeToken});
  for (const auto& agentId : host.viewers) {
    deliver(viewers_[agentId].peer, Signal{.type = "host_reconnecting", .timeout = wait});
  }
}

void Router::handleResume(const PeerPtr& peer, PeerState& state, const base::Json& msg, Clock::time_point now) {
  // Only a fresh connection may resume. The token must match, must not be spent (empty) and must
  // be used before its deadline; every failure gives the same error.
  if (state.role != Role::none) return sendError(peer, kErrInUse);
  std::string code = getBoundedString(msg, "session", kCodeLimit);
  std::string token = getBoundedString(msg, "resume_token", kSecretLimit);
  std::string key = sessionKey(code);
  auto it = key.empty() ? hosts_.end() : hosts_.find(key);
  bool valid = it != hosts_.end() && !it->second.resumeToken.empty() && now < it->second.resumeDeadline &&
               secretsEqual(token, it->second.resumeToken);
  if (!valid) {
    base::logf("[RELAY] conn {} ({}): resume of {} refused: invalid or expired token", peer->id(), peer->remote(),
               code);
    return sendError(peer, kErrBadToken);
  }
  HostRecord& host = it->second;
  if (host.peer) {
    // The old process's connection has not closed yet: it no longer speaks
    // for this code, and its close must not end the registration.
    peers_[host.peer->id()] = PeerState{};
  }
  host.peer = peer;
  // Clearing spends the token, so a second resume with it fails.
  host.resumeToken.clear();
  // Empty fields keep the registered values, while elevated is replaced every time.
  if (auto v = getBoundedString(msg, "version", kNameLimit); !v.empty()) host.version = v;
  if (auto n = getBoundedString(msg, "host_name", kNameLimit); !n.empty()) host.hostName = n;
  if (auto os = getBoundedString(msg, "host_os", kNameLimit); !os.empty()) host.hostOs = os;
  host.elevated = base::getBool(msg, "elevated");
  state.role = Role::host;
  state.hostKey = key;
  base::logf("[RELAY] conn {} ({}): host {} resumed (elevated={}), {} viewer(s)", peer->id(), peer->remote(),
             host.code, host.elevated, host.viewers.size());
  deliver(peer, withTurn(Signal{.type = "session_resumed", .session = host.code, .elevated = host.elevated},
                         host.code));
  Signal back{.type = "host_reconnected", .version = host.version, .elevated = host.elevated, .hostOs = host.hostOs};
  // Viewers are told the host is back, as after a takeover registration.
  for (const auto& agentId : host.viewers) deliver(viewers_[agentId].peer, back);
}

void Router::onClose(const PeerPtr& peer) {
  base::runGuarded("relay close handler", [&] {
    std::lock_guard lock(mu_);
    auto it = peers_.find(peer->id());
    if (it == peers_.end()) return;
    // Copied before erase, since the steps below need it after the map entry is gone.
    PeerState state = it->second;
    peers_.erase(it);
    if (state.role == Role::viewer) removeViewer(state);
    if (state.role == Role::waiting) removePending(state);
    if (state.role != Role::host) return;
    HostRecord& host = hosts_[state.hostKey];
    // Only the connection that currently holds the record may end it.
    if (!host.peer || host.peer->id() != peer->id()) return;
    if (!host.resumeToken.empty() && Clock::now() < host.resumeDeadline) {
      // A host that announced its restart keeps its code and its viewers
      // until it resumes or its wait ends.
      host.peer = nullptr;
      // Waiting joins are refused because no connected host is left to answer them.
      refusePending(host);
      base::logf("[RELAY] host {} disconnected while restarting; keeping its session", host.code);
      return;
    }
    // Without a live restart announcement, or once its deadline has passed, the code is released
    // at once.
    releaseHost(state.hostKey, "disconnected");
  });
}

void Router::expire(Clock::time_point now) {
  std::lock_guard lock(mu_);
  // Keys are gathered first because releaseHost erases from hosts_, which would break the loop.
  std::vector<std::string> gone;
  for (auto& [key, host] : hosts_) {
    if (host.resumeToken.empty() || now < host.resumeDeadline) continue;
    // A host that is connected again but whose deadline passed only loses the right to resume.
    host.resumeToken.clear();
    if (!host.peer) gone.push_back(key);
  }
  for (const auto& key : gone) releaseHost(key, "did not come back from its restart in time");
}

void Router::releaseHost(const std::string& hostKey, std::string_view why) {
  auto it = hosts_.find(hostKey);
  // A missing key is ignored, so releasing twice has no effect. The host's own PeerState is left
  // to the caller.
  if (it == hosts_.end()) return;
  HostRecord& host = it->second;
  base::logf("[RELAY] host {} gone ({}), telling {} viewer(s)", host.code, why, host.viewers.size());
  for (const auto& agentId : host.viewers) {
    auto viewer = viewers_.find(agentId);
    if (viewer == viewers_.end()) continue;
    deliver(viewer->second.peer, Signal{.type = "agent_left", .agentId = agentId});
    // Each viewer's connection goes back to Role::none so it can join or register again.
    peers_[viewer->second.peer->id()] = PeerState{};
    viewers_.erase(viewer);
  }
  refusePending(host);
  hosts_.erase(it);
}

void Router::refusePending(HostRecord& host) {
  // Each waiting viewer's state is reset and the viewer is told the host is gone; the map is
  // cleared after the loop, not during it.
  for (auto& [requestId, join] : host.pending) {
    peers_[join.viewer->id()] = PeerState{};
    sendError(join.viewer, kErrHostGone);
  }
  host.pending.clear();
}

std::string Router::newSessionCode() const {
  // 15 random digits in five groups of three, such as "482-019-733-650-128". It retries until the
  // key (the 15 digits without dashes) is not registered.
  for (;;) {
    std::string code;
    for (int i = 0; i < 15; ++i) {
      if (i > 0 && i % 3 == 0) code += '-';
      code += static_cast<char>('0' + base::uniformBelow(10));
    }
    if (!hosts_.count(sessionKey(code))) return code;
  }
}

Signal Router::withTurn(Signal signal, const std::string& code) const {
  // turnSettingsFor leaves the TURN members empty when no TURN URLs are configured.
  TurnSettings turn = turnSettingsFor(settings_.turn, code, unixNow());
  signal.turnUrls = std::move(turn.urls);
  signal.turnUsername = std::move(turn.username);
  signal.turnPassword = std::move(turn.password);
  return signal;
}

void Router::deliver(const PeerPtr& peer, const Signal& signal) {
  // A null peer is skipped silently.
  if (peer) peer->send(encodeSignal(signal));
}

void Router::sendError(const PeerPtr& peer, std::string text) {
  deliver(peer, Signal{.type = "error", .error = std::move(text)});
}

}  // namespace norvane::relay
