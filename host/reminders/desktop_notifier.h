// Reminders shown as the desktop's notifications, called directly over the session bus
// (org.freedesktop.Notifications), so that a missing service or a refusal is seen and the
// reminder can fall back to the panel.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>

#include "reminders/reminder_service.h"

namespace lumaro {

class DesktopNotifier : public Notifier {
 public:
  // `bus`: the session bus, or null, when every notification fails at once.
  explicit DesktopNotifier(GDBusConnection* bus);
  ~DesktopNotifier() override;
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  // Acts on ActionInvoked and NotificationClosed from the bus name's owner only.
  void listen(Action on_action, Closed on_closed) override;
  // Asks GetCapabilities, then sends Notify: the program's name, icon and desktop entry, normal
  // urgency, no expiry (a reminder stays until acted on), and the actions 打开, 完成, 稍后, and
  // 1 小时后 and 明天 too when the service lists "actions".
  void show(const std::string& summary, const std::string& body, Shown shown) override;

 private:
  struct Call;
  static void on_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                        GVariant* parameters, gpointer self);
  static void on_capabilities(GObject* bus, GAsyncResult* result, gpointer call);
  static void on_notified(GObject* bus, GAsyncResult* result, gpointer call);

  GDBusConnection* bus_ = nullptr;
  guint action_subscription_ = 0;
  guint closed_subscription_ = 0;
  Action on_action_;
  Closed on_closed_;
  // Calls that answer after the notifier is gone find it expired.
  std::shared_ptr<DesktopNotifier*> self_;
};

}  // namespace lumaro
