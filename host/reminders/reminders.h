// The running host's reminders: the reminder service with the desktop's notifications and the
// wall-clock timer, checked at start, after the page's writes, and when the time zone changes
// or the computer resumes. Nothing runs between these.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridge/events.h"
#include "reminders/desktop_notifier.h"
#include "reminders/reminder_service.h"
#include "reminders/wall_clock_timer.h"
#include "storage/database.h"

namespace lumaro {

class Reminders {
 public:
  // `show_panel` shows and focuses the main window.
  Reminders(Databases& databases, EventHub& events, std::function<void()> show_panel);
  ~Reminders();
  Reminders(const Reminders&) = delete;
  Reminders& operator=(const Reminders&) = delete;

  // Starts with the plan in `config_dir`: the first check fires what was missed while the
  // program was off, then the timer and the watches run. REQUIRES: main thread, once
  void start(const std::string& config_dir);

  // The page wrote to the plan (a task's time or reminder, or the default time, may have
  // changed): a check once its writes pause for a moment.
  void plan_changed();

 private:
  void check_soon();
  static void on_zone_changed(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent, gpointer self);
  static void on_system_bus(GObject*, GAsyncResult* result, gpointer self);
  static void on_sleep(GDBusConnection*, const char*, const char*, const char*, const char*,
                       GVariant* parameters, gpointer self);

  Databases& databases_;
  EventHub& events_;
  std::function<void()> show_panel_;
  std::unique_ptr<DesktopNotifier> notifier_;
  std::unique_ptr<WallClockTimer> timer_;
  std::optional<ReminderService> service_;
  guint soon_ = 0;
  GFileMonitor* zone_monitor_ = nullptr;
  GCancellable* system_cancellable_ = nullptr;
  GDBusConnection* system_bus_ = nullptr;
  guint sleep_subscription_ = 0;
};

}  // namespace lumaro
