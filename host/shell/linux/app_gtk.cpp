// The GTK 3 + WebKitGTK side of the shell: event loop, the main window and
// its web view, the app and asset schemes, and the page scripts.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <utility>

#include "host/shell/app.hpp"
#include "host/shell/automation.hpp"
#include "host/shell/linux/main_window.hpp"
#include "host/shell/security/link_policy.hpp"

namespace storyreel::shell {

namespace {

// Set once the main window exists and cleared by its "destroy" handler, so gtk::main_window()
// returns null before creation and after the window is gone; dialogs use it as their parent.
GtkWindow* g_main_window = nullptr;
// Only set by request_automation in a test build, and read once by create_main_window, so it must
// be set before App::run makes the window.
bool g_automation_requested = false;

// Header names are folded to lower case so lookups in Request::headers do not depend on the case
// WebKit reports; the unsigned char parameter keeps tolower defined for bytes above 127.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Builds the shell's Request from a WebKit scheme request. The method falls back to GET when
// WebKit reports none, and path and query come from parsing the full URI.
Request to_request(WebKitURISchemeRequest* req) {
  Request r;
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  r.method = method ? method : "GET";
  r.scheme = webkit_uri_scheme_request_get_scheme(req);
  const char* uri = webkit_uri_scheme_request_get_uri(req);
  // With G_URI_FLAGS_ENCODED the path keeps its percent escapes, so handlers see it still encoded;
  // if parsing fails, WebKit's own path is used and the query stays empty.
  if (GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr)) {
    r.path = g_uri_get_path(parsed);
    if (const char* q = g_uri_get_query(parsed)) r.query = q;
    g_uri_unref(parsed);
  } else {
    r.path = webkit_uri_scheme_request_get_path(req);
  }
  if (r.path.empty()) r.path = "/";
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req)) {
    soup_message_headers_foreach(
        h,
        [](const char* name, const char* value, gpointer data) {
          auto& headers = *static_cast<std::map<std::string, std::string>*>(data);
          // Repeated headers are joined in arrival order: two Accept values "a" and "b" end up as
          // "a, b" under "accept".
          auto [it, fresh] = headers.try_emplace(lower(name), value);
          if (!fresh) it->second += std::string(", ") + value;
        },
        &r.headers);
  }
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(req)) {
    // WebKit hands the body as an in-memory stream: reading it is a copy.
    std::uint8_t chunk[65536];
    // Reading stops on end of stream (0) or on an error (negative); every chunk read before that
    // is appended to the body.
    for (;;) {
      gssize n = g_input_stream_read(body, chunk, sizeof chunk, nullptr, nullptr);
      if (n <= 0) break;
      r.body.insert(r.body.end(), chunk, chunk + n);
    }
    g_object_unref(body);
  }
  return r;
}

// Carries a scheme request and its answer over to the main thread; the request pointer holds the
// reference taken in reply_for.
struct PendingAnswer {
  WebKitURISchemeRequest* request;
  Response response;
};

// Runs on the main thread as a one-shot source: builds a WebKit response from the Response,
// finishes the request, then releases the local objects and the request reference taken in
// reply_for.
gboolean finish_request(gpointer data) {
  // Takes ownership of the PendingAnswer allocated in reply_for, so it is freed on every return.
  std::unique_ptr<PendingAnswer> pending(static_cast<PendingAnswer*>(data));
  // The body moves into a heap Bytes that the GBytes owns through its free function, so the memory
  // stream can read it after this function returns without a copy.
  auto* body = new Bytes(std::move(pending->response.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<Bytes*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  const Response& r = pending->response;
  webkit_uri_scheme_response_set_status(answer, r.status, reason_phrase(r.status).c_str());
  // An empty content type falls back to application/octet-stream.
  std::string type = r.content_type.empty() ? "application/octet-stream" : r.content_type;
  webkit_uri_scheme_response_set_content_type(answer, type.c_str());
  // Once headers are set explicitly WebKit takes the content type from them.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : r.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  // Replace rather than append, so a Content-Type already in r.headers cannot add a second value;
  // the type chosen above always wins.
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(answer, headers);
  webkit_uri_scheme_request_finish_with_response(pending->request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(bytes);
  g_object_unref(pending->request);
  return G_SOURCE_REMOVE;
}

// A reply callable from any thread; the answer is finished on the main thread.
std::function<void(Response)> reply_for(WebKitURISchemeRequest* req) {
  // This reference keeps the request alive until finish_request releases it; each call of the
  // returned reply ends in exactly one such release.
  g_object_ref(req);
  return [req](Response response) {
    // With a null context g_main_context_invoke targets the default context: it runs at once when
    // called on the thread that owns it, otherwise it is queued there.
    g_main_context_invoke(nullptr, finish_request, new PendingAnswer{req, std::move(response)});
  };
}

// App-scheme requests go to App::handle_app_request; user_data is the App registered in
// create_main_window.
void on_app_scheme(WebKitURISchemeRequest* req, gpointer user_data) {
  static_cast<App*>(user_data)->handle_app_request(to_request(req), reply_for(req));
}

// Asset-scheme requests go through the generic scheme handler, named by kAssetScheme.
void on_asset_scheme(WebKitURISchemeRequest* req, gpointer user_data) {
  static_cast<App*>(user_data)->handle_scheme_request(kAssetScheme, to_request(req), reply_for(req));
}

class GtkMainWindow final : public MainWindow {
 public:
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  RunHooks hooks;

  // Runs body as the body of a JavaScript function in the view. The callback is moved to the heap
  // and travels as user data; the completion lambda takes it back into a unique_ptr, so it is
  // freed whether the script fails or succeeds. Success yields the value as JSON text, failure the
  // GError message.
  void run_script(std::string body, std::function<void(Result<std::string>)> done) override {
    auto* cb = new std::function<void(Result<std::string>)>(std::move(done));
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void(Result<std::string>)>> done(
              static_cast<std::function<void(Result<std::string>)>*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (!value) {
            std::string text = error ? error->message : "script failed";
            if (error) g_error_free(error);
            (*done)(fail(text));
            return;
          }
          char* json = jsc_value_to_json(value, 0);
          // A value with no JSON form, such as undefined, gives a null string and is reported as
          // "null".
          std::string out = json ? json : "null";
          g_free(json);
          g_object_unref(value);
          (*done)(out);
        },
        cb);
  }
  // A load the host asks for itself (tests) passes the navigation guard once.
  bool host_load = false;
  // Setting host_load first lets the decide-policy handler pass this navigation even when it
  // leaves the page origin; the next navigation decision clears the flag again.
  void load(std::string url) override {
    host_load = true;
    webkit_web_view_load_uri(view, url.c_str());
  }
  // Destroying the widget fires its "destroy" handler, which quits the GTK loop and so ends
  // App::run.
  void close() override {
    if (window) gtk_widget_destroy(window);
  }
};

// Lives on App::run's stack for the whole of gtk_main, so the signal handlers below can keep a
// pointer to it; failure carries create_main_window's error out of the loop.
struct LoopState {
  App* app = nullptr;
  RunHooks hooks;
  std::unique_ptr<GtkMainWindow> window;
  std::string failure;
};

// The single place where the main window and its web view are made, so a
// test build can hook automation in here later.
Result<void> create_main_window(LoopState& state) {
  // Order matters: the context gets its schemes and the content manager its scripts before the
  // view is built from them, and the view exists before the window, the signals and the first
  // load.
  App& app = *state.app;
  const AppContext& ctx = app.context();

  // Website data and cache go into per-identifier folders under the XDG data and cache
  // directories, e.g. <data dir>/<identifier>/webview.
  std::string data_dir = std::string(g_get_user_data_dir()) + "/" + ctx.identifier + "/webview";
  std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + ctx.identifier + "/webview";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
  // The context keeps its own reference to the data manager, so ours is dropped right away.
  g_object_unref(data);
  if (!web) return fail("Cannot create the web view's context");

  // Both schemes pass &app as user data with no destroy function, so the App must outlive the
  // context and its view.
  webkit_web_context_register_uri_scheme(web, kAppScheme, on_app_scheme, &app, nullptr);
  webkit_web_context_register_uri_scheme(web, kAssetScheme, on_asset_scheme, &app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  for (const char* scheme : {kAppScheme, kAssetScheme}) {
    // Marked secure and CORS-enabled, pages on these schemes count as secure contexts and can make
    // cross-origin requests to them.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // WebKit's URL patterns carry no port: allow the host here, and let the
  // bridge script itself insist on the exact origin, port included.
  std::string allowed = ctx.page_origin + "/*";
  if (GUri* origin = g_uri_parse(ctx.page_origin.c_str(), G_URI_FLAGS_NONE, nullptr)) {
    allowed = std::string(g_uri_get_scheme(origin)) + "://" + (g_uri_get_host(origin) ? g_uri_get_host(origin) : "") + "/*";
    g_uri_unref(origin);
  }
  const char* allow_list[] = {allowed.c_str(), nullptr};
  for (const std::string& source : app.page_scripts()) {
    // Each page script goes into the top frame only, at document start before the page's own
    // scripts, and only on pages matching allow_list.
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  // Passed to the view as "is-controlled-by-automation" when it is constructed below; stays FALSE
  // outside test builds.
  gboolean automated = FALSE;
#ifdef STORYREEL_TEST_BUILD
  if (g_automation_requested) {
    automated = TRUE;
    webkit_web_context_set_automation_allowed(web, TRUE);
    // The driver asks for a browsing context: hand it our one web view, and
    // name the application so capabilities can match it.
    g_signal_connect(web, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, "Storyreel");
                       webkit_application_info_set_version(info, 0, 1, 1);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                                          auto* st = static_cast<LoopState*>(d);
                                          // The driver is handed the one existing view instead of
                                          // a new one, or null if the window is not made yet.
                                          return st->window ? st->window->view : nullptr;
                                        }),
                                        data);
                     }),
                     &state);
  }
#endif
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content,
                                            "is-controlled-by-automation", automated, nullptr));
  // The view now holds the content manager and the context, so our references go.
  g_object_unref(content);
  g_object_unref(web);
  if (!view) return fail("Cannot create the web view");
  WebKitSettings* settings = webkit_web_view_get_settings(view);
#ifdef STORYREEL_DEV_SERVER
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  // Lets media start playing without a click in the page.
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), ctx.window.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), ctx.window.width, ctx.window.height);
  GdkGeometry hints{};
  hints.min_width = ctx.window.min_width;
  hints.min_height = ctx.window.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (ctx.window.centered) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_role(GTK_WINDOW(window), ctx.window.label.c_str());
  // The icon is set only when the buffer is exactly square RGBA: icon_size 64 needs 64*64*4 =
  // 16384 bytes, with rows of 256 bytes.
  if (ctx.icon_rgba.size() == static_cast<std::size_t>(ctx.icon_size * ctx.icon_size * 4)) {
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(ctx.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, ctx.icon_size,
                                               ctx.icon_size, ctx.icon_size * 4, nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  state.window = std::make_unique<GtkMainWindow>();
  state.window->window = window;
  state.window->view = view;
  g_main_window = GTK_WINDOW(window);

  // Whatever destroys the window, the title bar, close() or the page, this handler clears
  // g_main_window and ends gtk_main.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     g_main_window = nullptr;
                     gtk_main_quit();
                   }),
                   nullptr);
  // window.close() from the page closes the app like the title bar does.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer win) { gtk_widget_destroy(GTK_WIDGET(win)); }),
                   window);
  // on_page_loaded runs on every finished load, host loads included, with the view's current URI
  // or an empty string.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
                     auto* st = static_cast<LoopState*>(data);
                     if (event != WEBKIT_LOAD_FINISHED || !st->hooks.on_page_loaded) return;
                     const char* uri = webkit_web_view_get_uri(v);
                     st->hooks.on_page_loaded(*st->window, uri ? uri : "");
                   }),
                   &state);

  // The window only ever shows the host's own page: following a link away
  // would throw the user's unsaved work out with the page. Links that the
  // link policy allows go to the desktop's default handler instead.
  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer data) -> gboolean {
                     // Other decision types, such as responses, keep WebKit's default handling.
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                         type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
                       return FALSE;
                     auto* action = webkit_navigation_policy_decision_get_navigation_action(
                         WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     auto* st = static_cast<LoopState*>(data);
                     const std::string& origin = st->app->context().page_origin;
                     std::string target = uri ? uri : "";
                     bool own = target == origin || target.rfind(origin + "/", 0) == 0;
                     // std::exchange reads and clears host_load in one step, and it runs on every
                     // navigation or new-window decision, so a host load passes only the first
                     // decision after it.
                     bool asked = st->window && std::exchange(st->window->host_load, false);
                     // New-window actions are never allowed in the view, even for the page's own
                     // origin.
                     if ((own || asked) && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                     webkit_policy_decision_ignore(decision);
#ifndef STORYREEL_TEST_BUILD
                     // Outside test builds an ignored link opens in the desktop's default handler
                     // only if a user gesture started it and check_link accepts it.
                     if (webkit_navigation_action_is_user_gesture(action) && security::check_link(target))
                       g_app_info_launch_default_for_uri(target.c_str(), nullptr, nullptr);
#endif
                     return TRUE;
                   }),
                   &state);
  // The start URL is loaded without setting host_load, so it passes the guard only if it lies
  // under the page origin.
  webkit_web_view_load_uri(view, ctx.start_url.c_str());
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  return {};
}

}  // namespace

namespace gtk {
GtkWindow* main_window() { return g_main_window; }
}  // namespace gtk

// Does nothing outside test builds.
void request_automation() {
#ifdef STORYREEL_TEST_BUILD
  g_automation_requested = true;
#endif
}

// The function is moved to the heap, run once on the main context, then freed by the unique_ptr;
// called on the main thread it runs before post_to_main returns.
void post_to_main(std::function<void()> fn) {
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(data));
        (*f)();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)));
}

Result<int> App::run(RunHooks hooks) {
  // gtk_init_check fails when no display can be opened; nothing else is set up then.
  if (!gtk_init_check(nullptr, nullptr)) return fail("Cannot open the display (is DISPLAY set?)");
  LoopState state;
  state.app = this;
  state.hooks = std::move(hooks);
  // The window is made once the loop runs, as the first thing it does.
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer data) -> gboolean {
        auto* st = static_cast<LoopState*>(data);
        if (auto ok = create_main_window(*st); !ok) {
          st->failure = ok.error();
          gtk_main_quit();
        }
        return G_SOURCE_REMOVE;
      },
      &state, nullptr);
  gtk_main();
  // Otherwise run returns 0 after the window has been destroyed.
  if (!state.failure.empty()) return fail(state.failure);
  return 0;
}

}  // namespace storyreel::shell
