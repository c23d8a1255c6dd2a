#include "assembly.h"

#include "identity.h"

namespace lumaro {

Host::Host(Surroundings surroundings, const std::string& launch_path)
    : files(std::move(surroundings.choose_save_path)),
      themes(events, surroundings.rebuild_tray_menu),
      // The login entry starts the host with no arguments.
      autostart(std::string(kPackageName), launch_path, events, surroundings.rebuild_tray_menu),
      community(std::move(surroundings.open_uri)),
      shortcuts(events, command_name_for(launch_path), surroundings.rebuild_tray_menu,
                std::move(surroundings.copy_text)) {
  for (Facility* facility :
       std::initializer_list<Facility*>{&databases, &files, &surroundings.window, &events, &themes,
                                        &autostart, &community, &shortcuts}) {
    facility->register_operations(bridge);
  }
}

}  // namespace lumaro
