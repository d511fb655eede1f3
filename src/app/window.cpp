#include "app/window.h"

#include <memory>

#include "app/config.h"
#include "app/globals.h"
#include "app/local_server.h"
#include "app/page_access.h"
#include "app/theme.h"
#include "base/log.h"
#include "base/text.h"

namespace norvane::app {
namespace {

std::unique_ptr<webview::WebView> wv;

// The theme names the page may store; "system" is stored as no theme.
constexpr size_t kMaxThemeName = 32;

}  // namespace

webview::WebView* mainWindow() { return wv.get(); }

void showCodeInTitle(const std::string& code) {
  webview::WebView* w = mainWindow();
  if (!w) return;
  std::string title = "Norvane - Code: " + code;
  w->Dispatch([w, title] { w->SetTitle(title); });
}

base::Result<base::Json> bridgeGetTheme(const std::string&) {
  std::string saved = loadConfig().theme;
  return base::Json(saved.empty() ? std::string("system") : saved);
}

base::Result<base::Json> bridgeSetTheme(const std::string& args) {
  std::string theme = webview::stringArgument(args);
  if (theme.size() > kMaxThemeName) return base::makeError("theme name too long");
  saveTheme(theme == "system" ? std::string() : theme);
  return base::Json("ok");
}

base::Result<void> createMainWindow(bool devTools) {
  const std::string saved = loadConfig().theme;
  std::string effective = saved;
  if (effective != "dark" && effective != "light") effective = isSystemDarkTheme() ? "dark" : "light";
  base::logf("Theme: saved={} effective={}", base::quote(saved), base::quote(effective));

  base::logLine("Creating webview...");
  webview::Options opts;
  opts.debug = devTools;
  opts.softwareRendering = webview::renderingInSoftware();
  opts.allowedOrigin = "http://localhost:" + uiPort;
  wv = webview::New(opts);
  if (!wv) return base::makeError("webview creation failed");
  base::logLine("Webview created OK");
  wv->SetTitle("Norvane");
  wv->SetSize(1280, 800, 0);
  (void)wv->Bind("getTheme", bridgeGetTheme);
  (void)wv->Bind("setTheme", bridgeSetTheme);
  // PENDING (recording and screenshots): "saveScreenshot" and "saveRecording".

  // The page's key to the local WebSocket, given only to the page loaded
  // from this server (never written into the served HTML). WebKit's address
  // patterns have no port; navigation to any other origin than this
  // server's is refused by the window, so only our page gets this far.
  wv->InitFor("Object.defineProperty(window,'__nrv_token',{value:" + base::dumpJson(base::Json(uiToken)) +
                  ",writable:false,configurable:false});",
              {"http://localhost/*"});

  uiTheme = saved.empty() ? std::string("system") : saved;
  uiDevToolsEnabled = devTools;
  startServingPages();
  wv->Navigate("http://localhost:" + uiPort + "/");
  // PENDING (window chrome): the window icon.
  return {};
}

}  // namespace norvane::app
