// The page's commands on the connection history and the favourites.
#pragma once

namespace norvane::app {

// history_delete, history_rename, get_history, toggle_star, favorite_rename
// and favorite_delete. Called at start-up before pages are served.
void registerHistoryCommands();

}  // namespace norvane::app
