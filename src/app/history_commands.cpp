/*
 * Binds page commands to the history operations. Each handler reads "code", and "name" for
 * renames, from the message through anyMember and makes one change. It then replies to the asking
 * page alone with the refreshed lists. Toggling a star and deleting a favourite send both lists,
 * and renaming a favourite sends only the favourites.
 */
#include "app/history_commands.h"

#include "app/history.h"
#include "app/ui_commands.h"

namespace norvane::app {
namespace {

void replyHistory(PageConn& asker) { sendJSON(asker, historyMessage()); }
void replyFavorites(PageConn& asker) { sendJSON(asker, favoritesMessage()); }

}  // namespace

void registerHistoryCommands() {
  registerUICommand("history_delete", [](PageConn& asker, const base::Json& msg) {
    removeHistoryEntry(anyMember(msg, "code"));
    replyHistory(asker);
  });
  registerUICommand("history_rename", [](PageConn& asker, const base::Json& msg) {
    renameHistoryEntry(anyMember(msg, "code"), anyMember(msg, "name"));
    replyHistory(asker);
  });
  // get_history ignores the message body and only replies.
  registerUICommand("get_history", [](PageConn& asker, const base::Json&) { replyHistory(asker); });
  registerUICommand("toggle_star", [](PageConn& asker, const base::Json& msg) {
    toggleFavorite(anyMember(msg, "code"));
    replyHistory(asker);
    replyFavorites(asker);
  });
  registerUICommand("favorite_rename", [](PageConn& asker, const base::Json& msg) {
    renameFavoriteEntry(anyMember(msg, "code"), anyMember(msg, "name"));
    replyFavorites(asker);
  });
  registerUICommand("favorite_delete", [](PageConn& asker, const base::Json& msg) {
    deleteFavoriteEntry(anyMember(msg, "code"));
    replyHistory(asker);
    replyFavorites(asker);
  });
}

}  // namespace norvane::app
