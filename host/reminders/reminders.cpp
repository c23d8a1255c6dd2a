#include "reminders/reminders.h"

#include <ctime>

#include "base/session_bus.h"
#include "storage/backups.h"

namespace lumaro {
namespace {

// A burst of the page's writes (typing a time, a batch) gives one check this long after it.
constexpr guint kAfterWriteMs = 300;
// Where the C library reads the local time zone from when TZ is not set.
constexpr const char* kLocalTimeFile = "/etc/localtime";

// g_get_real_time() counts microseconds: 1700000000123456 becomes 1700000000123 ms.
int64_t wall_clock_ms() { return g_get_real_time() / 1000; }

}  // namespace

Reminders::Reminders(Databases& databases, EventHub& events, std::function<void()> show_panel)
    : databases_(databases), events_(events), show_panel_(std::move(show_panel)) {}

Reminders::~Reminders() {
  if (soon_ != 0) g_source_remove(soon_);
  if (zone_monitor_ != nullptr) {
    g_signal_handlers_disconnect_by_data(zone_monitor_, this);
    g_object_unref(zone_monitor_);
  }
  // A g_bus_get() still pending calls on_system_bus even after this, but with a cancelled error,
  // on which it returns before touching `self`.
  if (system_cancellable_ != nullptr) {
    g_cancellable_cancel(system_cancellable_);
    g_object_unref(system_cancellable_);
  }
  if (system_bus_ != nullptr) {
    g_dbus_connection_signal_unsubscribe(system_bus_, sleep_subscription_);
    g_object_unref(system_bus_);
  }
  // The service's own destructor still disarms the timer and clears the notifier's listeners, so
  // it must run while both exist.
  service_.reset();
}

void Reminders::start(const std::string& config_dir) {
  auto timer = WallClockTimer::create();
  if (!timer) {
    g_warning("reminders do not start: %s", timer.error().c_str());
    return;
  }
  timer_ = std::move(*timer);
  g_autoptr(GDBusConnection) bus =
      session_bus_address() ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr) : nullptr;
  notifier_ = std::make_unique<DesktopNotifier>(bus);
  const std::string plan = config_dir + "/" + std::string(kDatabaseFileName);
  service_.emplace(ReminderService::Parts{
      .clock = wall_clock_ms,
      .plan = [this, plan](auto work, auto done) {
        if (!g_file_test(plan.c_str(), G_FILE_TEST_EXISTS)) return done(Error{kNoPlanYet});
        databases_.write_file(plan, std::move(work), std::move(done));
      },
      .notifier = *notifier_,
      .timer = *timer_,
      .events = events_,
      .show_panel = show_panel_,
  });

  // A new zone moves every reminder's instant.
  g_autoptr(GFile) zone = g_file_new_for_path(kLocalTimeFile);
  zone_monitor_ = g_file_monitor_file(zone, G_FILE_MONITOR_WATCH_HARD_LINKS, nullptr, nullptr);
  if (zone_monitor_ != nullptr) {
    g_signal_connect(zone_monitor_, "changed", G_CALLBACK(on_zone_changed), this);
  }
  // The timer fires after a resume on its own; the resume also re-reads what changed meanwhile.
  // Without a system bus there is nothing to hear, and nothing is lost.
  system_cancellable_ = g_cancellable_new();
  g_bus_get(G_BUS_TYPE_SYSTEM, system_cancellable_, on_system_bus, this);

  service_->check();
}

void Reminders::plan_changed() {
  if (!service_) return;
  // Each request restarts the wait: writes at 0, 200 and 400 ms give one check, at about 700 ms.
  if (soon_ != 0) g_source_remove(soon_);
  soon_ = g_timeout_add(kAfterWriteMs, [](gpointer self) -> gboolean {
    auto* reminders = static_cast<Reminders*>(self);
    // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten first; a later
    // g_source_remove() would otherwise be given a dead id.
    reminders->soon_ = 0;
    reminders->service_->check();
    return G_SOURCE_REMOVE;
  }, this);
}

void Reminders::check_soon() { plan_changed(); }

void Reminders::on_zone_changed(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent, gpointer self) {
  // localtime_r() need not reread the zone by itself, so it is reloaded before the check works out
  // local days.
  tzset();
  static_cast<Reminders*>(self)->check_soon();
}

void Reminders::on_system_bus(GObject*, GAsyncResult* result, gpointer self) {
  g_autoptr(GError) error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (bus == nullptr) {
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      g_debug("reminders: no system bus, no resume signal: %s", error->message);
    }
    return;
  }
  auto* reminders = static_cast<Reminders*>(self);
  // g_bus_get_finish() hands over a reference, held until the destructor.
  reminders->system_bus_ = bus;
  reminders->sleep_subscription_ = g_dbus_connection_signal_subscribe(
      bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
      "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_sleep, self, nullptr);
}

void Reminders::on_sleep(GDBusConnection*, const char*, const char*, const char*, const char*,
                         GVariant* parameters, gpointer self) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean sleeping = FALSE;
  g_variant_get(parameters, "(b)", &sleeping);
  // logind sends true before the sleep and false after it; only the second asks for a check.
  if (!sleeping) static_cast<Reminders*>(self)->check_soon();
}

}  // namespace lumaro
