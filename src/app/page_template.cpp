/*
 * Builds the HTML that the local server returns. embeddedPage views the template bytes linked into
 * the program, and renderPage copies them and fills in the placeholders. serveUI reads uiPort,
 * uiTheme, uiDevToolsEnabled and the build version on every request, so each page load uses their
 * current values.
 */
#include "app/page_template.h"

#include "app/globals.h"
#include "version/version.h"

extern const unsigned char norvanePageHtml[];
extern const std::size_t norvanePageHtmlSize;

namespace norvane::app {
namespace {

// An absent placeholder leaves the text unchanged, and any later copies of it stay literal.
void replaceFirst(std::string& text, std::string_view from, std::string_view to) {
  auto pos = text.find(from);
  if (pos != std::string::npos) text.replace(pos, from.size(), to);
}

}  // namespace

std::string_view embeddedPage() {
  return {reinterpret_cast<const char*>(norvanePageHtml), norvanePageHtmlSize};
}

std::string renderPage(std::string_view tmpl, const pageValues& values) {
  std::string page(tmpl);
  replaceFirst(page, "__PORT__", values.port);
  replaceFirst(page, "__INITIAL_THEME__", values.theme);
  replaceFirst(page, "__DEVTOOLS_ENABLED__", values.devTools ? "true" : "false");
  replaceFirst(page, "__APP_VERSION__", values.version);
  // Adds an inline style to the first element with id "autoStartBtn", so that button starts
  // hidden.
  replaceFirst(page, R"(id="autoStartBtn")", R"(id="autoStartBtn" style="display:none")");
  return page;
}

// The request is not read, so every method and path gets the same 200 page.
net::HttpResponse serveUI(const net::HttpRequest&) {
  net::HttpResponse r;
  r.status = 200;
  r.contentType = "text/html; charset=utf-8";
  r.body = renderPage(embeddedPage(), {uiPort, uiTheme, uiDevToolsEnabled, version::Version()});
  return r;
}

}  // namespace norvane::app
