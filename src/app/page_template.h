// The page the local server serves: the embedded template with its values
// filled in.
#pragma once

#include <string>
#include <string_view>

#include "net/server.h"

namespace norvane::app {

struct pageValues {
  std::string port;
  std::string theme;
  bool devTools = false;
  std::string version;
};

// The template as built into the program.
std::string_view embeddedPage();

// Replaces each placeholder at its first occurrence only, in a fixed order,
// and starts an element with id "autoStartBtn" hidden.
std::string renderPage(std::string_view tmpl, const pageValues& values);

// The answer to every request but the WebSocket's: the page, whatever the
// method and path.
net::HttpResponse serveUI(const net::HttpRequest& request);

}  // namespace norvane::app
