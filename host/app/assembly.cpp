#include "app/assembly.h"

#include <glib.h>

#include "base/identity.h"

namespace lumaro {

Host::Host(Surroundings surroundings, const std::string& launch_path)
    : files(std::move(surroundings.choose_save_path), std::move(surroundings.choose_open_path)),
      backups(databases, [] { return g_get_real_time() / 1000; }),
      themes(events, surroundings.rebuild_tray_menu),
      // The login entry starts the host with no arguments.
      autostart(std::string(kPackageName), launch_path, events, surroundings.rebuild_tray_menu),
      community(std::move(surroundings.open_uri)),
      shortcuts(events, command_name_for(launch_path), surroundings.rebuild_tray_menu,
                std::move(surroundings.copy_text)),
      reminders(databases, events, std::move(surroundings.show_panel)) {
  for (Facility* facility :
       std::initializer_list<Facility*>{&databases, &files, &icalendar, &recurrence, &backups,
                                        &surroundings.window, &events, &themes, &autostart,
                                        &community, &shortcuts, &rendering, &sync}) {
    facility->register_operations(bridge);
  }
  // The page's writes queue their tasks for the server and may change what reminds when, as
  // may the server's changes and a restore. A restore puts in content whose sync state says
  // nothing of the server now, so the next pass compares everything.
  databases.on_page_write([this] {
    sync.local_change();
    reminders.plan_changed();
  });
  sync.on_applied([this] { reminders.plan_changed(); });
  backups.after_restore([this](sqlite3* live) {
    if (auto marked = mark_for_reconcile(live, sync.configured()); !marked) {
      g_warning("after the restore, the sync state could not be reset: %s", marked.error().c_str());
    }
    // On the writer's thread: the reminders check from the main one.
    g_idle_add_once([](gpointer self) { static_cast<Host*>(self)->reminders.plan_changed(); },
                    this);
  });
}

}  // namespace lumaro
