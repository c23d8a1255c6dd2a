#include "window/main_window.h"

#include <gdk/gdkx.h>
#include <webkit2/webkit2.h>
// Xlib defines Status as a macro; below, Status is always the host's own.
#undef Status

#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "base/icons.h"
#include "base/identity.h"
#include "bridge/assets.h"
#include "window/placement.h"

namespace lumaro {
namespace {

constexpr int kWidth = 480, kHeight = 720;
constexpr int kMinHeight = 420, kMaxHeight = 1200;
constexpr gint64 kCrashWindowUs = 60 * G_USEC_PER_SEC;
constexpr size_t kMaxReloadsPerWindow = 3;
constexpr char kCrashLoopPage[] =
    "<!doctype html><html lang='zh-CN'><meta charset='utf-8'><body style='margin:0;"
    "background:transparent'><div style='margin:0;height:100vh;border-radius:16px;"
    "background:rgba(30,30,40,.88);color:#ff7676;font:13px system-ui,sans-serif;"
    "padding:20px;box-sizing:border-box'>页面多次意外退出，请重新启动 Lumaro。</div></body></html>";

struct MainWindowState {
  const Bridge* bridge = nullptr;
  EventHub* events = nullptr;
  WebViewOptions options;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};
MainWindowState g_main;

// --- Embedded page ---------------------------------------------------------------------

// Each file is decompressed once, on its first request.
GBytes* page_file_bytes(const EmbeddedFile& file) {
  static std::map<const EmbeddedFile*, GBytes*> cache;
  if (auto it = cache.find(&file); it != cache.end()) return it->second;
  auto raw = decompress(file);
  if (!raw) return nullptr;
  auto* owned = new std::string(std::move(raw).value());
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer s) { delete static_cast<std::string*>(s); },
                                             owned);
  cache.emplace(&file, bytes);
  return bytes;
}

void serve_page_file(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const EmbeddedFile* file = find_asset(embedded_files(), path ? path : "/");
  GBytes* bytes = file ? page_file_bytes(*file) : nullptr;
  if (bytes == nullptr) {
    g_autoptr(GError) error =
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page file for %s", path ? path : "");
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  const std::string mime(mime_type_for(file->path));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  // Without headers of its own, a scheme response shows no Content-Type to the page's fetch.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
}

// --- Bridge transport ------------------------------------------------------------------

// Answers go back through WebKit's reply object: a result as its JSON text, in a string that
// the page parses (JSON.parse in the page is far faster than building the value here and
// copying it across), or an error text.
Reply::Sink reply_sink(WebKitScriptMessageReply* reply, JSCContext* context) {
  std::shared_ptr<WebKitScriptMessageReply> held(webkit_script_message_reply_ref(reply),
                                                 webkit_script_message_reply_unref);
  std::shared_ptr<JSCContext> ctx(JSC_CONTEXT(g_object_ref(context)), g_object_unref);
  return [held, ctx](Answer answer) {
    if (!answer.ok) {
      webkit_script_message_reply_return_error_message(held.get(), answer.error.c_str());
      return;
    }
    const std::string text = answer.result_text();
    g_autoptr(GBytes) bytes = g_bytes_new_static(text.data(), text.size());
    g_autoptr(JSCValue) value = jsc_value_new_string_from_bytes(ctx.get(), bytes);
    webkit_script_message_reply_return_value(held.get(), value);
  };
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer) {
  // Only the main window's view, while it shows the app's own page, reaches the host.
  if (g_main.view == nullptr || !is_app_uri(webkit_web_view_get_uri(g_main.view))) {
    webkit_script_message_reply_return_error_message(reply,
                                                     "bridge refused: not the application page");
    return TRUE;
  }
  g_autofree char* text = jsc_value_to_json(value, 0);
  g_main.bridge->handle_message(text ? text : "",
                                Reply(reply_sink(reply, jsc_value_get_context(value))));
  return TRUE;
}

// --- Web view policy -------------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (is_app_uri(uri)) return FALSE;  // the default: use
  }
  // Other schemes and origins, and every new window, are refused.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Events reach the page through one function its bridge module defines.
void deliver_event(const Json& message) {
  if (g_main.view == nullptr) return;
  const std::string script =
      "window.__lumaroDeliver && window.__lumaroDeliver(" +
      message.dump(-1, ' ', false, Json::error_handler_t::replace) + ")";
  webkit_web_view_evaluate_javascript(g_main.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

// A page that loads anew subscribes afresh; the old subscriptions end with the old page.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) g_main.events->clear();
}

// The page's process went away (a crash, or the system reclaiming memory): bring the page
// back from its own files; its data is all in the database. A page that keeps crashing would
// loop, so after a few reloads in a short time the window shows a message instead.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer) {
  static std::deque<gint64> recent;
  const gint64 now = g_get_monotonic_time();
  while (!recent.empty() && now - recent.front() > kCrashWindowUs) recent.pop_front();
  const bool give_up = recent.size() >= kMaxReloadsPerWindow;
  std::fprintf(stderr, "lumaro: the page's process ended (%s); %s\n",
               reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory"
               : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API   ? "ended by the program"
                                                                  : "crashed",
               give_up ? "too often: showing a message" : "reloading the page");
  if (give_up) {
    webkit_web_view_load_alternate_html(view, kCrashLoopPage, std::string(kIndexUri).c_str(),
                                        nullptr);
    return;
  }
  recent.push_back(now);
  webkit_web_view_load_uri(view, std::string(kIndexUri).c_str());
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

WebKitWebView* create_web_view() {
  WebKitWebContext* context = webkit_web_context_get_default();
  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "lumaro",
                                                                         nullptr);
  g_signal_connect(content, "script-message-with-reply-received::lumaro",
                   G_CALLBACK(on_bridge_message), nullptr);

  g_autoptr(WebKitSettings) settings = webkit_settings_new_with_settings(
      "enable-javascript", TRUE, "enable-developer-extras", g_main.options.developer_tools,
      "javascript-can-open-windows-automatically", FALSE, nullptr);
  if (g_main.options.acceleration == Acceleration::kNever) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, "settings",
      settings, "is-controlled-by-automation", g_main.options.automation, nullptr));

  const GdkRGBA transparent = {0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &transparent);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  if (g_main.options.automation) {
    // WebDriver ends its session by closing the browsing context: the host ends with it.
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) { gtk_main_quit(); }),
                     nullptr);
  }
  return view;
}

// The emblem becomes the default icon of every window the host creates.
void set_default_icon() {
  const auto png = app_icon_png();
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return;
  const bool decoded = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr);
  // Closing is needed whether or not the write succeeded.
  if (gdk_pixbuf_loader_close(loader, nullptr) && decoded) {
    gtk_window_set_default_icon(gdk_pixbuf_loader_get_pixbuf(loader));
  }
}

GtkWindow* create_window(WebKitWebView* view) {
  set_default_icon();
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, std::string(kWindowTitle).c_str());
  gtk_window_set_default_size(window, kWidth, kHeight);
  GdkGeometry limits{};
  limits.min_width = kWidth;
  limits.min_height = kMinHeight;
  limits.max_width = kWidth;
  limits.max_height = kMaxHeight;
  gtk_window_set_geometry_hints(window, nullptr, &limits,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_set_resizable(window, TRUE);
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_keep_above(window, TRUE);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_set_accept_focus(window, TRUE);
  gtk_window_set_focus_on_map(window, TRUE);

  // Transparent: an RGBA visual, no background of the window's own, and a see-through view.
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_window_get_screen(window))) {
    gtk_widget_set_visual(GTK_WIDGET(window), rgba);
  }
  gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
  // Painted without GL, the page's panel is opaque (see rendering.h), and the toolkit paints
  // the whole window as translucent as the panel would be.
  if (g_main.options.acceleration == Acceleration::kNever) {
    gtk_widget_set_opacity(GTK_WIDGET(window), kPanelOpacity);
  }

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // The page uses no dropped files; drops stay with the host and do nothing.
  gtk_drag_dest_unset(GTK_WIDGET(view));
  return window;
}

// Creates the window and view once; automation may ask for the view before the main loop
// reports that it is ready.
WebKitWebView* ensure_main_window(bool visible) {
  if (g_main.view == nullptr) {
    g_main.view = create_web_view();
    g_main.window = create_window(g_main.view);
    webkit_web_view_load_uri(g_main.view, std::string(kIndexUri).c_str());
    if (visible) {
      gtk_widget_show_all(GTK_WIDGET(g_main.window));
      gtk_window_present(g_main.window);
    } else {
      // Realized, so that it can be placed, and its content shown for when it is.
      gtk_widget_show(GTK_WIDGET(g_main.view));
      gtk_widget_realize(GTK_WIDGET(g_main.window));
    }
  }
  return g_main.view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(kWindowTitle).c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(std::string(kVersion).c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer) -> WebKitWebView* {
                     return ensure_main_window(true);
                   }),
                   nullptr);
}

gboolean on_map_event(GtkWidget* widget, GdkEvent*, gpointer) {
  apply_window_hints(GTK_WINDOW(widget));
  return FALSE;  // let the toolkit's other handlers see the event
}

}  // namespace

void init_web_context(const Bridge& bridge, EventHub& events, const WebViewOptions& options) {
  g_main.bridge = &bridge;
  g_main.events = &events;
  events.set_delivery(deliver_event);
  g_main.options = options;
  WebKitWebContext* context = webkit_web_context_get_default();
  const std::string scheme(kUriScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_page_file, nullptr,
                                         nullptr);
  // A single page served from memory: no page cache, the smallest caches.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // A secure context: crypto.randomUUID and the other secure-only features exist.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), scheme.c_str());
  if (options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
}

Status create_main_window(bool visible) {
  if (ensure_main_window(visible) == nullptr || g_main.window == nullptr) {
    return Error{"the main window could not be created"};
  }
  return ok_status();
}

GtkWindow* main_window() { return g_main.window; }

void setup_main_window() {
  GtkWindow* window = main_window();
  if (window == nullptr) return;
  place_main_window(window);
  apply_window_hints(window);
  // The handler holds its own reference, dropped with the connection.
  g_signal_connect_data(window, "map-event", G_CALLBACK(on_map_event), g_object_ref(window),
                        [](gpointer data, GClosure*) { g_object_unref(data); },
                        static_cast<GConnectFlags>(0));
  hide_on_close(window);
}

void place_main_window(GtkWindow* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk_window == nullptr) return;
  GdkMonitor* monitor =
      gdk_display_get_monitor_at_window(gdk_window_get_display(gdk_window), gdk_window);
  if (monitor == nullptr) return;

  // GDK speaks logical pixels; the arithmetic is done in physical ones.
  const int scale = gdk_window_get_scale_factor(gdk_window);
  const int monitor_scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  // The size GTK has settled on, not what the X server has seen so far: right after mapping
  // the server may still report a provisional size. The window has no frame, so this is its
  // outer width.
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  if (width <= 0) return;

  const PixelRect physical{area.x * monitor_scale, area.y * monitor_scale,
                           area.width * monitor_scale, area.height * monitor_scale};
  const PixelPoint at = initial_window_position(physical, width * scale);
  gtk_window_move(window, at.x / scale, at.y / scale);
}

void apply_window_hints(GtkWindow* window) {
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
  gtk_window_set_keep_above(window, TRUE);
  gtk_window_stick(window);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_set_skip_pager_hint(window, TRUE);
}

void hide_on_close(GtkWindow* window) {
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) {
                     if (GtkWindow* main = main_window()) gtk_widget_hide(GTK_WIDGET(main));
                     return TRUE;  // the close is cancelled either way
                   }),
                   nullptr);
}

void show_and_focus(GtkWindow* window) {
  gtk_widget_show(GTK_WIDGET(window));
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  // A server timestamp lets the window manager treat this as the user's own request.
  const guint32 time = gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)
                           ? gdk_x11_get_server_time(gdk_window)
                           : GDK_CURRENT_TIME;
  gtk_window_present_with_time(window, time);
}

bool has_focus(GtkWindow* window) {
  if (gtk_window_is_active(window)) return true;
  GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(window));
  if (own == nullptr || !GDK_IS_X11_WINDOW(own)) return false;
  // gdk_screen_get_active_window is deprecated for lack of a Wayland meaning; on X11 it reads
  // the window manager's _NET_ACTIVE_WINDOW, which is what is wanted here.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  g_autoptr(GdkWindow) active = gdk_screen_get_active_window(gdk_window_get_screen(own));
  G_GNUC_END_IGNORE_DEPRECATIONS
  return active != nullptr && gdk_window_get_toplevel(active) == own;
}

}  // namespace lumaro
