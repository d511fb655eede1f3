// The window over GTK 3 and WebKit2GTK 4.1.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <glob.h>

#include <atomic>
#include <map>
#include <mutex>

#include "base/log.h"
#include "base/task.h"
#include "webview/webview.h"

namespace norvane::webview {
namespace {

// The script message handler name: it must match the name the Bind stub posts to
// (window.webkit.messageHandlers.__nrv_bind) and the detail of the
// "script-message-received::__nrv_bind" signal connected in newNativeWindow.
constexpr const char* kHandlerName = "__nrv_bind";

// Defines the page-side bridge state once per page, whichever stub runs first.
constexpr const char* kPrelude =
    "(function(){"
    "if(!window.__nrv_cbs){window.__nrv_cbs={};}"
    "if(typeof window.__nrv_seq!=='number'){window.__nrv_seq=0;}"
    "if(!window.__nrv_resolve){window.__nrv_resolve=function(id,result,error){"
    "var cb=window.__nrv_cbs[id];if(!cb){return;}delete window.__nrv_cbs[id];"
    "if(error){cb.reject(error);}else{cb.resolve(result);}};}"
    "})();";

// The native window record. Lives on the GTK thread; `destroyed` is read by
// IsDestroyed from any thread.
struct NativeWindow {
  GtkWidget* window = nullptr;
  WebKitWebView* webview = nullptr;
  // Set to 1 by markDestroyed or Destroy and never cleared; atomic because IsDestroyed reads it
  // from any thread while the GTK thread writes it.
  std::atomic<int> destroyed{0};
  // GLib source id of the 500 ms watchdog timer; Destroy removes it before deleting the record,
  // because the timer's callback reads this record.
  guint watchdog = 0;
};

// State shared between the window object, the bridge and the bridge's call tasks.
struct Core {
  Options options;
  std::mutex mu;  // guards handle and bindings
  // Null until New sets it and again once Destroy has run; dispatch and live() test it under mu
  // before touching GTK.
  NativeWindow* handle = nullptr;
  // Name to function, read for each bridge call; binding a name a second time replaces the earlier
  // function.
  std::map<std::string, BindFunc> bindings;

  // Queues `task` on the GTK thread unless the window is gone.
  void dispatch(std::function<void()> task) {
    // Queuing under mu means that once Destroy has cleared handle, no new task can be queued;
    // tasks queued earlier still run, so they re-check the window themselves.
    std::lock_guard lock(mu);
    if (!handle) return;
    // GLib carries one pointer, so the task is moved to the heap; the destroy-notify below deletes
    // it when the idle source goes away, whether or not it ran.
    auto* held = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
          base::runGuarded("webview-dispatch", *static_cast<std::function<void()>*>(data));
          // Removing the source after the first call makes each task run exactly once.
          return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }
};

std::mutex globalMu;                    // guards the two below
// Only the most recent window is tracked, so IsDestroyed answers for that one window alone.
NativeWindow* globalHandle = nullptr;  // the last window made; read by IsDestroyed
// A weak pointer, so the bridge never keeps a destroyed window's state alive; lock() yields null
// once the last owner is gone.
std::weak_ptr<Core> globalWebview;     // the current window, read by the bridge
std::once_flag gtkInitOnce;
bool gtkReady = false;  // written once under gtkInitOnce

// False when GTK cannot start (no display): the window cannot be made.
bool ensureGTKInit() {
  // call_once runs gtk_init_check once per process; a failure is remembered, so every later New
  // fails too.
  std::call_once(gtkInitOnce, [] {
    g_set_prgname("norvane");
    gtkReady = gtk_init_check(nullptr, nullptr);
  });
  return gtkReady;
}

void markDestroyed(NativeWindow* w) {
  w->destroyed = 1;
  // Quitting only inside a running main loop; before Run, or after it has returned, only the flag
  // is set.
  if (gtk_main_level() > 0) gtk_main_quit();
}

// Runs a bound function on a task of its own and settles the page's promise
// on the GTK thread.
void callBound(const std::shared_ptr<Core>& core, BindFunc fn, std::string args, int64_t id) {
  // The task owns a copy of `core`, so the shared state outlives the window object while a call is
  // still running.
  base::startTask("webview-bind", [core, fn = std::move(fn), args = std::move(args), id] {
    // Starts as an error, so if the guarded call never assigns `result`, the page's promise is
    // rejected with this text.
    base::Result<base::Json> result = base::makeError("bound function failed");
    base::runGuarded("webview-bind-call", [&] { result = fn(args); });
    // Success gives value = the result's JSON and error = the JSON text "", which is falsy in the
    // page, so the promise resolves; failure gives value null and a quoted message, which rejects
    // it. Example: result 42 for id 7 yields __nrv_resolve(7,42,"").
    std::string value = result ? base::dumpJson(*result) : std::string("null");
    std::string error = result ? std::string("\"\"") : base::dumpJson(base::Json(result.error()));
    std::string script =
        fmt::format("if(window.__nrv_resolve)window.__nrv_resolve({},{},{});", id, value, error);
    // If the window is already gone, dispatch drops this script and the page's promise is never
    // settled.
    core->dispatch([core, script] {
      std::lock_guard lock(core->mu);
      // Checked again because the window can be destroyed after the script was queued but before
      // it runs.
      if (core->handle && !core->handle->destroyed) {
        webkit_web_view_evaluate_javascript(core->handle->webview, script.c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
      }
    });
  });
}

// Checks run cheapest first: size, then origin, then JSON parsing, then message shape, then
// binding lookup; each failure only logs (or returns silently for a wrong origin), and the page's
// promise stays pending.
void onBridgeMessage(const std::string& text, const std::string& pageURI) {
  std::shared_ptr<Core> core;
  {
    std::lock_guard lock(globalMu);
    core = globalWebview.lock();
  }
  if (!core) return;
  // With the default limit of 1 << 20, a 1048577-byte message is dropped before any parsing.
  if (text.size() > core->options.maxBridgeMessage) {
    base::logf("[webview-bind] failed to parse message: message of {} bytes is too large", text.size());
    return;
  }
  // Only the program's own page may call native functions.
  if (!core->options.allowedOrigin.empty() && originOf(pageURI) != core->options.allowedOrigin) return;
  auto parsed = base::parseJson(text);
  if (!parsed) {
    base::logf("[webview-bind] failed to parse message: {}", parsed.error());
    return;
  }
  const base::Json& msg = *parsed;
  // The stub sends an object with a string `name`, a string `arg` (the argument array already
  // turned into JSON text) and a numeric `id`; anything else is refused.
  if (!msg.is_object() || !msg.contains("name") || !msg["name"].is_string() || !msg.contains("arg") ||
      !msg["arg"].is_string() || !msg.contains("id") || !msg["id"].is_number()) {
    base::logLine("[webview-bind] failed to parse message: not a bridge call");
    return;
  }
  const std::string name = msg["name"].get<std::string>();
  BindFunc fn;
  {
    std::lock_guard lock(core->mu);
    auto it = core->bindings.find(name);
    if (it != core->bindings.end()) fn = it->second;
  }
  if (!fn) {
    base::logf("[webview-bind] function not found: {}", name);
    return;
  }
  // A page id arrives as a JSON number (a double) and is converted to int64 with base::clampToInt
  // before it is echoed back to __nrv_resolve.
  callBound(core, std::move(fn), msg["arg"].get<std::string>(), base::clampToInt<int64_t>(msg["id"].get<double>()));
}

void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* w = static_cast<NativeWindow*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // The stub always posts a JSON string, so any other value is not a bridge call and is ignored.
  if (!jsc_value_is_string(value)) return;
  // jsc_value_to_string returns a new allocation, copied into `message` and then released with
  // g_free.
  gchar* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  g_free(text);
  // The address of the page that sent the message, read at delivery time; onBridgeMessage compares
  // its origin with allowedOrigin.
  const gchar* uri = webkit_web_view_get_uri(w->webview);
  std::string pageURI = uri ? uri : "";
  base::runGuarded("webview-bridge", [&] { onBridgeMessage(message, pageURI); });
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto* core = static_cast<Core*>(data);
  // Requests to open a new window are always refused, whatever allowedOrigin is.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // FALSE leaves the decision to WebKit's default handling; without allowedOrigin every navigation
  // passes.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || core->options.allowedOrigin.empty()) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string target = uri ? uri : "";
  if (target == "about:blank" || originOf(target) == core->options.allowedOrigin) return FALSE;
  base::logf("[webview] navigation refused: {}", originOf(target).empty() ? std::string("(no origin)") : originOf(target));
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

NativeWindow* newNativeWindow(Core* core) {
  auto* w = new NativeWindow();
  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w->webview = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->webview));

  WebKitSettings* settings = webkit_web_view_get_settings(w->webview);
  if (core->options.debug) webkit_settings_set_enable_developer_extras(settings, TRUE);
  if (core->options.softwareRendering) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  // Returning FALSE lets GTK go on and destroy the window; marking it destroyed first stops
  // further use through live().
  g_signal_connect(w->window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) -> gboolean {
                     markDestroyed(static_cast<NativeWindow*>(d));
                     return FALSE;
                   }),
                   w);
  g_signal_connect(w->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                     markDestroyed(static_cast<NativeWindow*>(d));
                   }),
                   w);
  // Gets the raw Core pointer; the Core is held by a shared_ptr that New creates.
  g_signal_connect(w->webview, "decide-policy", G_CALLBACK(onDecidePolicy), core);

  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(w->webview);
  // The handler must be registered for window.webkit.messageHandlers.__nrv_bind to exist in pages;
  // the signal below then delivers each posted message.
  webkit_user_content_manager_register_script_message_handler(ucm, kHandlerName);
  g_signal_connect(ucm, "script-message-received::__nrv_bind", G_CALLBACK(onScriptMessage), w);

  gtk_window_set_default_size(GTK_WINDOW(w->window), 1280, 800);
  gtk_window_set_position(GTK_WINDOW(w->window), GTK_WIN_POS_CENTER);
  // Every 500 ms, quits a running main loop whose window is marked destroyed: a second path to the
  // quit besides markDestroyed. The source repeats until Destroy removes it.
  w->watchdog = g_timeout_add(
      500,
      [](gpointer d) -> gboolean {
        auto* win = static_cast<NativeWindow*>(d);
        if (win->destroyed && gtk_main_level() > 0) gtk_main_quit();
        return G_SOURCE_CONTINUE;
      },
      w);
  return w;
}

class linuxWebView final : public WebView {
 public:
  explicit linuxWebView(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  // Destroying the object also destroys the window, so dropping the unique_ptr from New is enough
  // to tear everything down.
  ~linuxWebView() override { Destroy(); }

  base::Result<void> Bind(const std::string& name, BindFunc fn) override {
    {
      // The lock is released before Init below, because Init takes the same non-recursive mutex
      // through live().
      std::lock_guard lock(core_->mu);
      if (!core_->handle) return base::makeError("webview not initialized");
      core_->bindings[name] = std::move(fn);
    }
    // The name is JSON-quoted so that any name forms a valid string literal, both in window[...]
    // and in the posted message.
    const std::string quoted = base::dumpJson(base::Json(name));
    // The stub gives each call a fresh id from __nrv_seq, parks resolve/reject in __nrv_cbs and
    // posts {name, arg: JSON of the arguments, id}; if posting throws, the entry is removed and
    // the promise is rejected. As an Init script it reaches only later loads, so Bind must come
    // before Navigate or SetHtml.
    Init(std::string(kPrelude) + "window[" + quoted +
         "]=function(){var args=Array.prototype.slice.call(arguments);var id=++window.__nrv_seq;"
         "return new Promise(function(resolve,reject){window.__nrv_cbs[id]={resolve:resolve,reject:reject};"
         "try{window.webkit.messageHandlers.__nrv_bind.postMessage(JSON.stringify({name:" +
         quoted +
         ",arg:JSON.stringify(args),id:id}));}"
         "catch(e){delete window.__nrv_cbs[id];reject(e);}});};");
    return {};
  }

  void Destroy() override {
    NativeWindow* w = nullptr;
    {
      // Taking the handle and nulling it under mu makes dispatch and live() refuse work from then
      // on, and a second Destroy returns at the null check.
      std::lock_guard lock(core_->mu);
      w = core_->handle;
      core_->handle = nullptr;
    }
    if (!w) return;
    {
      std::lock_guard lock(globalMu);
      // A later New may have replaced the global record; only this window's own entry is cleared.
      if (globalHandle == w) globalHandle = nullptr;
    }
    g_source_remove(w->watchdog);
    // If the user already closed the window, GTK has destroyed the widget; marking the record
    // before gtk_widget_destroy keeps it from being destroyed twice.
    if (w->window && !w->destroyed) {
      w->destroyed = 1;
      gtk_widget_destroy(w->window);
    }
    delete w;
  }

  void Dispatch(std::function<void()> task) override { core_->dispatch(std::move(task)); }

  void Eval(const std::string& script) override {
    if (auto* w = live()) {
      webkit_web_view_evaluate_javascript(w->webview, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  }

  void Init(const std::string& script) override { InitFor(script, {}); }

  void InitFor(const std::string& script, const std::vector<std::string>& allowList) override {
    auto* w = live();
    if (!w) return;
    // WebKit takes a null-terminated array of C strings; these point into `allowList`, which lives
    // until the call returns.
    std::vector<const gchar*> allow;
    for (const auto& a : allowList) allow.push_back(a.c_str());
    allow.push_back(nullptr);
    WebKitUserScript* us =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowList.empty() ? nullptr : allow.data(),
                               nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(w->webview), us);
    // The content manager keeps its own reference to the script, so this one is released right
    // away.
    webkit_user_script_unref(us);
  }

  void Navigate(const std::string& url) override {
    if (auto* w = live()) webkit_web_view_load_uri(w->webview, url.c_str());
  }

  void Run() override {
    auto* w = live();
    if (!w) return;
    gtk_widget_show_all(w->window);
    gtk_window_present(GTK_WINDOW(w->window));
    gtk_widget_grab_focus(GTK_WIDGET(w->webview));
    // Blocks this thread in the GTK main loop until gtk_main_quit runs from markDestroyed, the
    // watchdog or Terminate.
    gtk_main();
  }

  void SetHtml(const std::string& html) override {
    if (auto* w = live()) webkit_web_view_load_html(w->webview, html.c_str(), "about:blank");
  }

  void SetSize(int width, int height, int hint) override {
    auto* w = live();
    if (!w) return;
    switch (hint) {
      case 0:
      case 3:
        gtk_window_resize(GTK_WINDOW(w->window), width, height);
        break;
      case 1:
        gtk_window_set_resizable(GTK_WINDOW(w->window), FALSE);
        // A size request on a window that cannot be resized fixes it at that size; hint 2 sets
        // only the request, which then works as a minimum.
        gtk_widget_set_size_request(w->window, width, height);
        break;
      case 2:
        gtk_widget_set_size_request(w->window, width, height);
        break;
      default:
        break;
    }
  }

  void SetTitle(const std::string& title) override {
    if (auto* w = live()) gtk_window_set_title(GTK_WINDOW(w->window), title.c_str());
  }

  void Terminate() override {
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  void* Window() override {
    auto* w = live();
    return w ? w->window : nullptr;
  }

 private:
  // The record while the window is usable; GTK thread only.
  NativeWindow* live() {
    // Null once Destroy has run or the window is marked destroyed, so every caller turns into a
    // no-op.
    std::lock_guard lock(core_->mu);
    return core_->handle && !core_->handle->destroyed ? core_->handle : nullptr;
  }

  std::shared_ptr<Core> core_;
};

}  // namespace

std::string stringArgument(const std::string& argsJson) {
  auto parsed = base::parseJson(argsJson);
  // Examples: "[\"abc\",1]" gives "abc"; "[1]" gives ""; "[]" and "x" are returned unchanged.
  if (!parsed || !parsed->is_array() || parsed->empty()) return argsJson;
  const base::Json& first = (*parsed)[0];
  return first.is_string() ? first.get<std::string>() : std::string();
}

std::unique_ptr<WebView> New(const Options& options) {
  if (!ensureGTKInit()) {
    base::logLine("[webview] ERROR: cannot initialise GTK (no display?)");
    return nullptr;
  }
  // Order matters: GTK must be up before any widget is made, and the globals are set only after
  // the window exists, so the bridge never sees a Core without a handle.
  auto core = std::make_shared<Core>();
  core->options = options;
  NativeWindow* w = newNativeWindow(core.get());
  if (!w) {
    base::logLine("[webview] ERROR: linux_wv_new returned nil");
    return nullptr;
  }
  core->handle = w;
  {
    std::lock_guard lock(globalMu);
    globalHandle = w;
    // Replacing the weak pointer means bridge messages are served only by the latest window's
    // bindings.
    globalWebview = core;
  }
  return std::make_unique<linuxWebView>(core);
}

bool IsDestroyed() {
  std::lock_guard lock(globalMu);
  // Also true before any New has run, because there is no record yet.
  return !globalHandle || globalHandle->destroyed;
}

bool renderingInSoftware() {
  glob_t g{};
  // glob returns 0 when it matched something; no /dev/dri/renderD* node is read as drawing in
  // software.
  bool gpu = ::glob("/dev/dri/renderD*", 0, nullptr, &g) == 0 && g.gl_pathc > 0;
  globfree(&g);
  return !gpu;
}

std::string originOf(const std::string& url) {
  auto scheme = url.find("://");
  // No scheme separator, or one at the very start such as "://x", means there is no origin.
  if (scheme == std::string::npos || scheme == 0) return {};
  auto end = url.find_first_of("/?#", scheme + 3);
  std::string origin = url.substr(0, end);
  if (origin.size() == scheme + 3) return {};
  return origin;
}

}  // namespace norvane::webview
