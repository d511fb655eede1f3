// The program's window: the theme decision, the window with its script
// functions, and the page it shows.
#pragma once

#include "base/result.h"
#include "webview/webview.h"

namespace norvane::app {

// Decides the theme, creates the window (developer tools when asked), binds
// the page's native functions, starts serving pages and loads the page from
// the local server. Fails when the window cannot be made.
base::Result<void> createMainWindow(bool devTools);

// The window, or null before it is made. Set once on the main thread before
// any background task starts; other threads only Dispatch to it.
webview::WebView* mainWindow();

// Shows the host's code in the window's title ("Norvane - Code: ..."), on
// the window's thread; does nothing before the window exists.
void showCodeInTitle(const std::string& code);

// The page's native functions.
base::Result<base::Json> bridgeGetTheme(const std::string& args);
base::Result<base::Json> bridgeSetTheme(const std::string& args);

}  // namespace norvane::app
