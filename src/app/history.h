// The viewer's memory of the hosts it connected to: a short history of
// recent connections (newest first) and the favourites the user marked and
// named. Both live in the configuration file; every operation is one
// read-modify-write of it under configMu, so a page command and a session
// learning its host's name never lose each other's change.
#pragma once

#include <string>
#include <vector>

#include "app/config.h"
#include "base/json.h"

namespace norvane::app {

inline constexpr size_t kMaxHistoryEntries = 10;

// Records a connection attempt: the code moves (or comes) to the front with
// the new password, keeping a name it had, unstarred.
void addHistoryEntry(const std::string& code, const std::string& pass);
// Names the first unnamed history entry of the code; false when nothing changed.
bool autoSetHistoryName(const std::string& code, const std::string& hostName);
void removeHistoryEntry(const std::string& code);
void renameHistoryEntry(const std::string& code, const std::string& name);
// A favourite's name, else a history name, else "".
std::string lookupSessionName(const std::string& code);
void toggleFavorite(const std::string& code);
void renameFavoriteEntry(const std::string& code, const std::string& name);
void deleteFavoriteEntry(const std::string& code);
// Keeps a favourite's password current; true when it changed (and was written).
bool updateFavoritePass(const std::string& code, const std::string& pass);
// Stores the list, cut to its first kMaxHistoryEntries entries.
void saveHistory(std::vector<historyEntry> list);

std::vector<historyEntry> loadHistory();
std::vector<historyEntry> loadFavorites();

// The page's "history" and "favorites" events; an empty list is sent as null.
base::OrderedJson historyMessage();
base::OrderedJson favoritesMessage();

}  // namespace norvane::app
