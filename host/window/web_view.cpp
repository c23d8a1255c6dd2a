#include "window/web_view.h"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <deque>
#include <string>
#include <utility>

#include "base/identity.h"
#include "bridge/assets.h"
#include "window/page_scheme.h"

namespace lumaro {
namespace {

constexpr gint64 kCrashWindowUs = 60 * G_USEC_PER_SEC;
constexpr size_t kMaxReloadsPerWindow = 3;

}  // namespace

struct WebViewState {
  const Bridge& bridge;
  EventHub& events;
  WebViewOptions options;
  std::function<void()> show_for_automation;
  WebKitWebView* view = nullptr;
  // When the page was reloaded after its process ended, over the last kCrashWindowUs.
  std::deque<gint64> recent_reloads;
};

namespace {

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
                           WebKitScriptMessageReply* reply, gpointer data) {
  const auto* state = static_cast<const WebViewState*>(data);
  // Only the main window's view, while it shows the app's own page, reaches the host.
  if (state->view == nullptr || !is_app_uri(webkit_web_view_get_uri(state->view))) {
    webkit_script_message_reply_return_error_message(reply,
                                                     "bridge refused: not the application page");
    return TRUE;
  }
  g_autofree char* text = jsc_value_to_json(value, 0);
  state->bridge.handle_message(text ? text : "",
                               Reply(reply_sink(reply, jsc_value_get_context(value))));
  return TRUE;
}

// Events reach the page through one function its bridge module defines. The script is the
// same for every event, and the message goes to it as an argument, in JSON text: a script
// made of each message's text would be compiled anew each time, and the web process keeps
// what it compiles in its code cache, up to 2,000 scripts: the events would fill it.
void deliver_event(WebKitWebView* view, const Json& message) {
  if (view == nullptr) return;
  static constexpr const char* kDeliver =
      "window.__lumaroDeliver && window.__lumaroDeliver(JSON.parse(message))";
  const std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "message", g_variant_new_string(text.c_str()));
  webkit_web_view_call_async_javascript_function(view, kDeliver, -1,
                                                 g_variant_builder_end(&arguments), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

// --- What the view may load and do -----------------------------------------------------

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

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

// A page that loads anew subscribes afresh; the old subscriptions end with the old page.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<WebViewState*>(data)->events.clear();
}

// The page's process went away (a crash, or the system reclaiming memory): bring the page
// back from its own files; its data is all in the database. A page that keeps crashing would
// loop, so after a few reloads in a short time the window shows a message instead.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  std::deque<gint64>& recent = static_cast<WebViewState*>(data)->recent_reloads;
  const gint64 now = g_get_monotonic_time();
  while (!recent.empty() && now - recent.front() > kCrashWindowUs) recent.pop_front();
  const bool give_up = recent.size() >= kMaxReloadsPerWindow;
  std::fprintf(stderr, "lumaro: the page's process ended (%s); %s\n",
               reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory"
               : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API   ? "ended by the program"
                                                                  : "crashed",
               give_up ? "too often: showing a message" : "reloading the page");
  if (give_up) return load_crash_page(view);
  recent.push_back(now);
  load_index_page(view);
}

// --- Automation (LUMARO_AUTOMATION=1 only) ----------------------------------------------

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* state = static_cast<WebViewState*>(data);
  state->show_for_automation();
  return state->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(kWindowTitle).c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(std::string(kVersion).c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}

}  // namespace

WebView::WebView(const Bridge& bridge, EventHub& events, WebViewOptions options,
                 std::function<void()> show_for_automation)
    : state_(
          new WebViewState{bridge, events, options, std::move(show_for_automation), nullptr, {}}) {
  events.set_delivery(
      [state = state_.get()](const Json& message) { deliver_event(state->view, message); });
  WebKitWebContext* context = webkit_web_context_get_default();
  register_page_scheme(context);
  // A single page served from memory: no page cache, the smallest caches.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  if (options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started),
                     state_.get());
  }
}

WebView::~WebView() {
  state_->events.set_delivery(nullptr);
  g_signal_handlers_disconnect_by_data(webkit_web_context_get_default(), state_.get());
  if (state_->view != nullptr) {
    g_signal_handlers_disconnect_by_data(state_->view, state_.get());
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(state_->view),
                                         state_.get());
  }
}

GtkWidget* WebView::create() {
  if (state_->view != nullptr) return GTK_WIDGET(state_->view);
  const WebViewOptions& options = state_->options;
  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "lumaro",
                                                                         nullptr);
  g_signal_connect(content, "script-message-with-reply-received::lumaro",
                   G_CALLBACK(on_bridge_message), state_.get());

  g_autoptr(WebKitSettings) settings = webkit_settings_new_with_settings(
      "enable-javascript", TRUE, "enable-developer-extras", options.developer_tools,
      "javascript-can-open-windows-automatically", FALSE, nullptr);
  if (options.acceleration == Acceleration::kNever) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_context_get_default(), "user-content-manager",
      content, "settings", settings, "is-controlled-by-automation", options.automation, nullptr));

  const GdkRGBA transparent = {0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &transparent);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), state_.get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   state_.get());
  if (options.automation) {
    // WebDriver ends its session by closing the browsing context: the host ends with it.
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) { gtk_main_quit(); }),
                     nullptr);
  }
  state_->view = view;
  return GTK_WIDGET(view);
}

void WebView::load_page() {
  if (state_->view != nullptr) load_index_page(state_->view);
}

}  // namespace lumaro
