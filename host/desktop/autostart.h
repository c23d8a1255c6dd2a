// Login autostart through an XDG autostart entry: the switch is on exactly when the entry
// exists. Every change goes through flip_autostart.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "bridge/bridge.h"
#include "bridge/events.h"

namespace lumaro {

// One Exec argument, quoted as desktop entries require where it holds a reserved character,
// with "%" doubled, then escaped as a desktop entry string value.
std::string desktop_exec_argument(std::string_view arg);

// The entry's eight lines, joined by "\n", with no line feed after the last.
std::string autostart_entry_content(std::string_view entry_name, std::string_view launch_path);

// APPIMAGE when set and valid UTF-8, otherwise the running executable; an error when neither
// can be determined.
Result<std::string> autostart_launch_path();

// $HOME/.config/autostart/<name>.desktop, HOME from the environment when set and non-empty,
// else from the user database; none when no home directory can be found. XDG_CONFIG_HOME plays
// no part.
std::optional<std::string> autostart_entry_path(std::string_view entry_name);

class Autostart : public Facility {
 public:
  Autostart(std::string entry_name, std::string launch_path, const EventHub& events,
            std::function<void()> rebuild_tray_menu)
      : entry_name_(std::move(entry_name)),
        launch_path_(std::move(launch_path)),
        events_(events),
        rebuild_tray_menu_(std::move(rebuild_tray_menu)) {}

  // Whether the entry exists; false when that cannot be told.
  bool read_autostart() const;

  // Switches on when off (or unknown), off when on; then reads the state back, emits
  // "autostart-changed" with it and rebuilds the tray menu. Failures are absorbed: the state
  // read back tells what happened. REQUIRES: main thread
  bool flip_autostart();

  // Adds get_autostart_cmd and toggle_autostart_cmd to the bridge.
  void register_operations(Bridge& bridge) override;

 private:
  std::string entry_name_;
  std::string launch_path_;
  const EventHub& events_;
  std::function<void()> rebuild_tray_menu_;
};

}  // namespace lumaro
