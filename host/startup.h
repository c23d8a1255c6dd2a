// The start-up hook: run once on the main thread when the main loop is ready and the main
// window exists.
#pragma once

#include <functional>

#include "result.h"

namespace lumaro {

// The hook's steps, in the order they run. A step left empty is not part of this build yet.
struct StartupSteps {
  // Resolves and creates the configuration directory, registers the theme file, reads the
  // stored theme and emits "theme-changed".
  std::function<void()> start_theme_store;
  // Reads the autostart state, builds the tray menu and creates the tray icon. A failure ends
  // the hook at once.
  std::function<Status()> create_tray;
  // Placement, window-manager hints and hide-on-close.
  std::function<void()> setup_main_window;
};

Status run_startup_hook(const StartupSteps& steps);

}  // namespace lumaro
