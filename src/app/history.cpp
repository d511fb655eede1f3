/*
 * Stores the connection history and the favourites in the configuration file. Each change reads
 * the whole configuration, edits the lists and writes it back. The change runs either inside
 * updateConfig, or by hand under configMu with loadConfigLocked and saveConfigLocked where the
 * function reports whether anything changed. Entries are matched by exact code through findCode,
 * and the history is cut to kMaxHistoryEntries after it changes. Readers work on the copy that
 * loadConfig returns.
 */
#include "app/history.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "app/locks.h"
#include "base/log.h"
#include "base/text.h"

namespace norvane::app {
namespace {

// Whole seconds since the Unix epoch; used as the time stamp of each new entry.
int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The first entry with exactly this code (codes compare case-sensitively).
std::vector<historyEntry>::iterator findCode(std::vector<historyEntry>& list, const std::string& code) {
  // Only the first match is returned; any later entry with the same code is left as it is.
  return std::find_if(list.begin(), list.end(), [&](const historyEntry& e) { return e.code == code; });
}

void cutHistory(appConfig& cfg) {
  // The list is newest first, so the oldest entries beyond the limit are the ones dropped.
  if (cfg.history.size() > kMaxHistoryEntries) cfg.history.resize(kMaxHistoryEntries);
}

base::OrderedJson listMessage(const char* type, const std::vector<historyEntry>& list) {
  base::OrderedJson m = base::OrderedJson::object();
  m["type"] = type;
  if (list.empty()) {
    m["list"] = nullptr;
    return m;
  }
  // The entries exactly as the configuration file holds them.
  appConfig only;
  // Putting the list into an otherwise default appConfig and taking only "history" gives both
  // lists the same serialisation as the file.
  only.history = list;
  m["list"] = configToJson(only)["history"];
  return m;
}

}  // namespace

void addHistoryEntry(const std::string& code, const std::string& pass) {
  std::lock_guard lock(configMu);
  appConfig cfg = loadConfigLocked();
  base::logf("addHistoryEntry called: code={}, existing entries={}", base::quote(code), cfg.history.size());
  std::string name;
  // An existing entry of the code keeps its name but loses its place; the new front entry gets the
  // new password and time and is unstarred.
  if (auto it = findCode(cfg.history, code); it != cfg.history.end()) {
    name = it->name;
    cfg.history.erase(it);
  }
  cfg.history.insert(cfg.history.begin(), historyEntry{code, name, pass, unixNow(), false});
  // total is counted before the cut, so with ten entries and a new code the log says 11 while ten
  // are written.
  const size_t total = cfg.history.size();
  cutHistory(cfg);
  saveConfigLocked(cfg);
  base::logf("addHistoryEntry: saved {} entries to config", total);
}

bool autoSetHistoryName(const std::string& code, const std::string& hostName) {
  // An empty host name returns false without reading or writing the file.
  if (hostName.empty()) return false;
  std::lock_guard lock(configMu);
  appConfig cfg = loadConfigLocked();
  // Only an entry whose name is still empty matches, so a name the user gave is never overwritten.
  auto it = std::find_if(cfg.history.begin(), cfg.history.end(),
                         [&](const historyEntry& e) { return e.code == code && e.name.empty(); });
  if (it == cfg.history.end()) return false;
  it->name = hostName;
  cutHistory(cfg);
  saveConfigLocked(cfg);
  base::logf("autoSetHistoryName: set name={} for code={}", base::quote(hostName), base::quote(code));
  return true;
}

void removeHistoryEntry(const std::string& code) {
  updateConfig([&](appConfig& cfg) {
    if (auto it = findCode(cfg.history, code); it != cfg.history.end()) cfg.history.erase(it);
    cutHistory(cfg);
  });
}

void renameHistoryEntry(const std::string& code, const std::string& name) {
  updateConfig([&](appConfig& cfg) {
    if (auto it = findCode(cfg.history, code); it != cfg.history.end()) it->name = name;
    cutHistory(cfg);
  });
}

std::string lookupSessionName(const std::string& code) {
  appConfig cfg = loadConfig();
  // Favourites are searched before the history, so a favourite's name wins; unnamed entries are
  // skipped.
  for (const auto* list : {&cfg.favorites, &cfg.history}) {
    for (const auto& e : *list) {
      if (e.code == code && !e.name.empty()) return e.name;
    }
  }
  return {};
}

void toggleFavorite(const std::string& code) {
  updateConfig([&](appConfig& cfg) {
    // An existing favourite is removed. Otherwise the history entry, with its name and password,
    // is copied in as starred. Failing both, a new favourite with only the code is added.
    if (auto fav = findCode(cfg.favorites, code); fav != cfg.favorites.end()) {
      cfg.favorites.erase(fav);
    } else if (auto hist = findCode(cfg.history, code); hist != cfg.history.end()) {
      hist->starred = true;
      cfg.favorites.push_back(*hist);
    } else {
      cfg.favorites.push_back(historyEntry{code, "", "", unixNow(), true});
    }
    // Every history star is recomputed from the favourites, so removing a favourite also clears
    // the star of its history entry.
    for (auto& e : cfg.history) {
      e.starred = findCode(cfg.favorites, e.code) != cfg.favorites.end();
    }
  });
}

void renameFavoriteEntry(const std::string& code, const std::string& name) {
  updateConfig([&](appConfig& cfg) {
    // Both lists get the name, so the two views of the code agree.
    if (auto fav = findCode(cfg.favorites, code); fav != cfg.favorites.end()) fav->name = name;
    if (auto hist = findCode(cfg.history, code); hist != cfg.history.end()) hist->name = name;
  });
}

void deleteFavoriteEntry(const std::string& code) {
  updateConfig([&](appConfig& cfg) {
    if (auto fav = findCode(cfg.favorites, code); fav != cfg.favorites.end()) cfg.favorites.erase(fav);
    if (auto hist = findCode(cfg.history, code); hist != cfg.history.end()) hist->starred = false;
  });
}

bool updateFavoritePass(const std::string& code, const std::string& pass) {
  std::lock_guard lock(configMu);
  appConfig cfg = loadConfigLocked();
  auto fav = findCode(cfg.favorites, code);
  // A missing favourite or an unchanged password returns false and writes nothing.
  if (fav == cfg.favorites.end() || fav->pass == pass) return false;
  fav->pass = pass;
  saveConfigLocked(cfg);
  base::logf("updateFavoritePass: updated password for favorite code={}", base::quote(code));
  return true;
}

void saveHistory(std::vector<historyEntry> list) {
  // The list is cut before the update, which then replaces the stored history whole.
  if (list.size() > kMaxHistoryEntries) list.resize(kMaxHistoryEntries);
  updateConfig([&](appConfig& cfg) { cfg.history = std::move(list); });
}

std::vector<historyEntry> loadHistory() { return loadConfig().history; }
std::vector<historyEntry> loadFavorites() { return loadConfig().favorites; }

base::OrderedJson historyMessage() { return listMessage("history", loadHistory()); }
base::OrderedJson favoritesMessage() { return listMessage("favorites", loadFavorites()); }

}  // namespace norvane::app
