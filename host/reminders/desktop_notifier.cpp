/*
 * Shows desktop notifications over D-Bus and passes button presses and closings back to the
 * listener. Each notification takes two asynchronous calls, first asking what the service can do
 * and then sending the notification with a matching list of buttons. One heap-allocated record
 * travels through both callbacks and holds the texts and the caller's answer function. Signals
 * arrive separately and are tied to a notification only by the id that the second call returned.
 */
#include "reminders/desktop_notifier.h"

#include "base/identity.h"

namespace lumaro {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// A desktop that answers nothing in this long is taken to have no notifications.
constexpr int kCallTimeoutMs = 10000;
constexpr guchar kNormalUrgency = 1;

}  // namespace

// Owned by whichever callback is pending. The weak pointer tells that callback whether the
// notifier still exists, since the calls are not cancelled when it goes.
struct DesktopNotifier::Call {
  std::weak_ptr<DesktopNotifier*> notifier;
  std::string summary;
  std::string body;
  Shown shown;
};

// Takes its own reference to the bus. With a null bus nothing is subscribed, and showing reports
// an error.
DesktopNotifier::DesktopNotifier(GDBusConnection* bus)
    : bus_(bus != nullptr ? G_DBUS_CONNECTION(g_object_ref(bus)) : nullptr),
      self_(std::make_shared<DesktopNotifier*>(this)) {
  if (bus_ == nullptr) return;
  // GDBus matches the well-known name against its current owner: signals sent by any other
  // client on the bus are not taken for the service's.
  for (auto [signal, id] : {std::pair{"ActionInvoked", &action_subscription_},
                            std::pair{"NotificationClosed", &closed_subscription_}}) {
    *id = g_dbus_connection_signal_subscribe(bus_, kService, kInterface, signal, kPath, nullptr,
                                             G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
  }
}

// The subscriptions hold a raw pointer to this object, so they end before the bus reference is
// dropped. Destroying self_ afterwards expires the weak pointers of calls still under way.
DesktopNotifier::~DesktopNotifier() {
  if (bus_ == nullptr) return;
  g_dbus_connection_signal_unsubscribe(bus_, action_subscription_);
  g_dbus_connection_signal_unsubscribe(bus_, closed_subscription_);
  g_object_unref(bus_);
}

// Replaces both handlers at once; an empty one means its signal is ignored.
void DesktopNotifier::listen(Action on_action, Closed on_closed) {
  on_action_ = std::move(on_action);
  on_closed_ = std::move(on_closed);
}

void DesktopNotifier::on_signal(GDBusConnection*, const char*, const char*, const char*,
                                const char* signal, GVariant* parameters, gpointer self) {
  auto* notifier = static_cast<DesktopNotifier*>(self);
  // The type is checked before unpacking because g_variant_get requires a matching format. A
  // signal with other parameters is ignored.
  if (g_strcmp0(signal, "ActionInvoked") == 0 &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const char* key = nullptr;
    // "&s" borrows the key from the parameters, so a handler that needs it after returning must
    // copy it.
    g_variant_get(parameters, "(u&s)", &id, &key);
    if (notifier->on_action_) notifier->on_action_(id, key);
  } else if (g_strcmp0(signal, "NotificationClosed") == 0 &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0;
    guint32 reason = 0;
    // The reason is unpacked because the format demands it, but the handler gets only the id.
    g_variant_get(parameters, "(uu)", &id, &reason);
    if (notifier->on_closed_) notifier->on_closed_(id);
  }
}

// Without a bus the answer comes before this returns; otherwise it comes later from the main loop.
void DesktopNotifier::show(const std::string& summary, const std::string& body, Shown shown) {
  if (bus_ == nullptr) return shown(Error{"there is no session bus"});
  auto* call = new Call{self_, summary, body, std::move(shown)};
  g_dbus_connection_call(bus_, kService, kPath, kInterface, "GetCapabilities", nullptr,
                         G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                         on_capabilities, call);
}

// Taking the record into a unique_ptr first frees it on each early return.
void DesktopNotifier::on_capabilities(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply =
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  // The call is finished above even when the notifier is gone, so reply and error are released;
  // the caller then gets no answer.
  auto self = call->notifier.lock();
  if (!self) return;
  // A failure here ends the attempt, and no notification is sent.
  if (reply == nullptr) return call->shown(Error{std::string("GetCapabilities: ") + error->message});
  bool actions = false;
  g_autofree const char** capabilities = nullptr;
  // "^a&s" allocates only the array and borrows its strings from the reply, so just the array is
  // freed.
  g_variant_get(reply, "(^a&s)", &capabilities);
  for (const char** c = capabilities; c != nullptr && *c != nullptr; ++c) {
    if (g_strcmp0(*c, "actions") == 0) actions = true;
  }

  GVariantBuilder keys;
  g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
  // Entries alternate between an action's key and its label, so additions must come in pairs.
  // These six strings make three actions, and the four below bring the total to five.
  const char* const kActions[] = {"default", "打开", "done", "完成", "snooze", "稍后"};
  const char* const kMoreActions[] = {"snooze-hour", "1 小时后", "snooze-tomorrow", "明天"};
  for (const char* key : kActions) g_variant_builder_add(&keys, "s", key);
  // A desktop without actions shows none; the longer list only where buttons can show it.
  if (actions) {
    for (const char* key : kMoreActions) g_variant_builder_add(&keys, "s", key);
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  const std::string app_id(kAppId);
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(app_id.c_str()));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(kNormalUrgency));
  const std::string app_name(kWindowTitle);
  // Building the tuple consumes both builders. The 0 after the name asks for a new notification
  // instead of replacing one, and the last 0 asks that it not expire.
  GVariant* parameters = g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, app_id.c_str(),
                                       call->summary.c_str(), call->body.c_str(), &keys, &hints, 0);
  // Releasing the record hands it on to on_notified, which frees it.
  g_dbus_connection_call(G_DBUS_CONNECTION(bus), kService, kPath, kInterface, "Notify",
                         parameters, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                         kCallTimeoutMs, nullptr, on_notified, call.release());
}

void DesktopNotifier::on_notified(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply =
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (!call->notifier.lock()) return;
  if (reply == nullptr) return call->shown(Error{std::string("Notify: ") + error->message});
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  // The id lets the caller recognise later action and close signals for this notification.
  call->shown(id);
}

}  // namespace lumaro
