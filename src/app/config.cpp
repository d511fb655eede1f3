/*
 * Converts the settings record to and from JSON and keeps it in the configuration file. Decoding
 * goes through Reader: a missing or null member keeps its default, while a member of the wrong
 * type clears ok and makes configFromJson fail at the end. loadConfigLocked turns a missing,
 * unreadable or undecodable file into an all-default record, copying undecodable text aside first.
 * updateConfig and the save helpers built on it load, change and write the whole file under one
 * hold of configMu.
 */
#include "app/config.h"

#include <unistd.h>

#include <mutex>

#include "app/locks.h"
#include "app/paths.h"
#include "base/files.h"
#include "base/log.h"
#include "base/text.h"

namespace norvane::app {
namespace {

using base::Json;
using base::OrderedJson;

// Reads one member into `out`; a missing or null member leaves it alone and a
// member of another type fails the whole record.
struct Reader {
  const Json& obj;
  bool ok = true;

  const Json* find(const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
  }
  void str(const char* key, std::string& out) {
    // The void casts let the conditional choose between storing the string and marking failure.
    if (const Json* v = find(key)) v->is_string() ? void(out = v->get<std::string>()) : void(ok = false);
  }
  void flag(const char* key, bool& out) {
    if (const Json* v = find(key)) v->is_boolean() ? void(out = v->get<bool>()) : void(ok = false);
  }
  // Only integer JSON numbers are accepted: 1.5 or "5" clears ok, while a missing key leaves out
  // unchanged.
  void integer(const char* key, int64_t& out) {
    const Json* v = find(key);
    if (!v) return;
    if (v->is_number_integer()) {
      out = v->get<int64_t>();
    } else {
      ok = false;
    }
  }
};

bool readEntry(const Json& j, historyEntry& e) {
  // A null list item counts as valid and yields an all-default entry; [null] gives one entry with
  // an empty code and added 0.
  if (!j.is_object()) return j.is_null();
  Reader r{j};
  r.str("code", e.code);
  r.str("name", e.name);
  r.str("pass", e.pass);
  r.integer("added", e.added);
  r.flag("starred", e.starred);
  return r.ok;
}

bool readEntries(const Json* j, std::vector<historyEntry>& out) {
  // A missing or null list is valid and leaves out empty.
  if (!j) return true;
  if (!j->is_array()) return false;
  for (const Json& item : *j) {
    historyEntry e;
    // One bad item fails the whole list. The items already pushed stay, but configFromJson then
    // discards the record.
    if (!readEntry(item, e)) return false;
    out.push_back(std::move(e));
  }
  return true;
}

OrderedJson entryToJson(const historyEntry& e) {
  OrderedJson j = OrderedJson::object();
  j["code"] = e.code;
  j["name"] = e.name;
  j["pass"] = e.pass;
  j["added"] = e.added;
  base::putBool(j, "starred", e.starred);
  return j;
}

OrderedJson entriesToJson(const std::vector<historyEntry>& list) {
  OrderedJson a = OrderedJson::array();
  for (const auto& e : list) a.push_back(entryToJson(e));
  return a;
}

}  // namespace

OrderedJson configToJson(const appConfig& cfg) {
  OrderedJson j = OrderedJson::object();
  base::putString(j, "code", cfg.code);
  base::putString(j, "pass_enc", cfg.passEnc);
  base::putBool(j, "pass_locked", cfg.passLocked);
  base::putString(j, "port", cfg.port);
  base::putString(j, "token", cfg.token);
  // The window block is written only when one was read, so a file without it stays without it.
  if (cfg.window) {
    const windowConfig& w = *cfg.window;
    j["window"] = OrderedJson{{"x", w.x}, {"y", w.y}, {"w", w.w}, {"h", w.h}, {"maximized", w.maximized}};
  }
  base::putString(j, "theme", cfg.theme);
  base::putBool(j, "auto_start", cfg.autoStart);
  base::putString(j, "machine_name", cfg.machineName);
  base::putValue(j, "history", entriesToJson(cfg.history));
  base::putValue(j, "favorites", entriesToJson(cfg.favorites));
  base::putBool(j, "beta_updates", cfg.betaUpdates);
  OrderedJson fv = OrderedJson::object();
  for (const auto& [host, paths] : cfg.fvPaths) {
    OrderedJson p = OrderedJson::object();
    base::putString(p, "local", paths.local);
    base::putString(p, "remote", paths.remote);
    fv[host] = std::move(p);
  }
  base::putValue(j, "fv_paths", std::move(fv));
  return j;
}

base::Result<appConfig> configFromJson(const Json& json) {
  if (!json.is_object()) return base::makeError("configuration is not a JSON object");
  appConfig cfg;
  Reader r{json};
  r.str("code", cfg.code);
  r.str("pass_enc", cfg.passEnc);
  r.flag("pass_locked", cfg.passLocked);
  r.str("port", cfg.port);
  r.str("token", cfg.token);
  if (const Json* w = r.find("window")) {
    if (w->is_object()) {
      windowConfig wc;
      Reader wr{*w};
      wr.integer("x", wc.x);
      wr.integer("y", wc.y);
      wr.integer("w", wc.w);
      wr.integer("h", wc.h);
      wr.flag("maximized", wc.maximized);
      // Errors inside the window object fail the whole record.
      r.ok = r.ok && wr.ok;
      cfg.window = wc;
    } else {
      r.ok = false;
    }
  }
  r.str("theme", cfg.theme);
  r.flag("auto_start", cfg.autoStart);
  r.str("machine_name", cfg.machineName);
  // Once ok is false, && skips the list reading, since the record will be discarded anyway.
  r.ok = r.ok && readEntries(r.find("history"), cfg.history);
  r.ok = r.ok && readEntries(r.find("favorites"), cfg.favorites);
  r.flag("beta_updates", cfg.betaUpdates);
  if (const Json* fv = r.find("fv_paths")) {
    if (!fv->is_object()) {
      r.ok = false;
    } else {
      for (const auto& [host, paths] : fv->items()) {
        // A null host entry is dropped; any other non-object stops the loop and fails the record.
        if (paths.is_null()) continue;
        if (!paths.is_object()) {
          r.ok = false;
          break;
        }
        fvPathCfg p;
        Reader pr{paths};
        pr.str("local", p.local);
        pr.str("remote", p.remote);
        r.ok = r.ok && pr.ok;
        cfg.fvPaths[host] = p;
      }
    }
  }
  if (!r.ok) return base::makeError("configuration has a value of the wrong type");
  return cfg;
}

appConfig loadConfigLocked() {
  auto data = base::readFile(configFile);
  // A missing or unreadable file gives defaults with no copy aside.
  if (!data) return {};
  auto json = base::parseJson(*data);
  // A parse error takes the same path as a decode error, so unparseable text is also copied aside.
  base::Result<appConfig> cfg = json ? configFromJson(*json) : base::Result<appConfig>(base::makeError(json.error()));
  if (cfg) return std::move(cfg).value();
  const std::string aside = configFile + ".invalid";
  // The copy uses the same atomic write and owner-only mode. The default record is returned
  // whether or not the copy succeeded.
  if (base::writeFileAtomic(aside, *data, 0600)) {
    base::logf("config: {} is unreadable ({}), kept a copy as {}", configFile, cfg.error(), aside);
  }
  return {};
}

void saveConfigLocked(const appConfig& cfg) {
  // Written with an indent of 2 spaces, replaced atomically, mode 0600.
  auto written = base::writeFileAtomic(configFile, base::dumpJson(configToJson(cfg), 2), 0600);
  if (!written) base::logf("config: cannot write {}: {}", configFile, written.error());
}

appConfig loadConfig() {
  std::lock_guard lock(configMu);
  return loadConfigLocked();
}

// configMu stays held while change runs, so other configuration reads and writes wait until the
// file is written.
void updateConfig(const std::function<void(appConfig&)>& change) {
  std::lock_guard lock(configMu);
  appConfig cfg = loadConfigLocked();
  change(cfg);
  saveConfigLocked(cfg);
}

void saveTheme(const std::string& theme) {
  updateConfig([&](appConfig& c) { c.theme = theme; });
}

void saveMachineName(const std::string& name) {
  updateConfig([&](appConfig& c) { c.machineName = name; });
}

void saveBetaUpdates(bool enabled) {
  updateConfig([&](appConfig& c) { c.betaUpdates = enabled; });
}

void savePortToConfig(const std::string& port, const std::string& token) {
  updateConfig([&](appConfig& c) {
    c.port = port;
    c.token = token;
  });
}

void removePortFromConfig() {
  updateConfig([](appConfig& c) {
    c.port.clear();
    c.token.clear();
  });
}

// Surrounding whitespace is trimmed from the stored value.
std::string loadPortFromConfig() { return base::trimSpace(loadConfig().port); }

std::string loadTokenFromConfig() { return base::trimSpace(loadConfig().token); }

std::string loadMachineName() {
  std::string name = loadConfig().machineName;
  if (!name.empty()) return name;
  // The buffer is zeroed and one byte shorter is passed, so the name stays terminated even when it
  // is truncated.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0) return host;
  return {};
}

std::optional<fvPathCfg> loadFVPaths(const std::string& hostName) {
  // An empty host name is never looked up or stored.
  if (hostName.empty()) return std::nullopt;
  appConfig cfg = loadConfig();
  auto it = cfg.fvPaths.find(hostName);
  if (it == cfg.fvPaths.end()) return std::nullopt;
  return it->second;
}

void saveFVPaths(const std::string& hostName, const std::string& localPath, const std::string& remotePath) {
  if (hostName.empty()) return;
  // Both paths are replaced together for that host.
  updateConfig([&](appConfig& c) { c.fvPaths[hostName] = fvPathCfg{localPath, remotePath}; });
  base::logf("saveFVPaths: host={} local={} remote={}", base::quote(hostName), base::quote(localPath),
             base::quote(remotePath));
}

}  // namespace norvane::app
