/*
 * Builds the host's parts from the callbacks in the surroundings and the launch path, then lets
 * the facilities register their operations on the one bridge. Members are constructed in the order
 * the class declares them, whatever the order of the initializer list.
 */
#include "assembly.h"

#include <glib.h>

#include "identity.h"

namespace lumaro {

// `rebuild_tray_menu` is passed without std::move because three members take it.
Host::Host(Surroundings surroundings, const std::string& launch_path)
    : files(std::move(surroundings.choose_save_path), std::move(surroundings.choose_open_path)),
      backups(databases, [] { return g_get_real_time() / 1000; }),
      themes(events, surroundings.rebuild_tray_menu),
      // The login entry starts the host with no arguments.
      autostart(std::string(kPackageName), launch_path, events, surroundings.rebuild_tray_menu),
      community(std::move(surroundings.open_uri)),
      shortcuts(events, command_name_for(launch_path), surroundings.rebuild_tray_menu,
                std::move(surroundings.copy_text)) {
  for (Facility* facility :
       std::initializer_list<Facility*>{&databases, &files, &icalendar, &backups, &surroundings.window,
                                        &events, &themes, &autostart, &community, &shortcuts,
                                        &rendering}) {
    facility->register_operations(bridge);
  }
}

}  // namespace lumaro
