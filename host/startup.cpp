/*
 * Runs the caller's start-up steps in sequence; only the tray step reports a status.
 */
#include "startup.h"

namespace lumaro {

Status run_startup_hook(const StartupSteps& steps) {
  if (steps.start_theme_store) steps.start_theme_store();
  if (steps.create_tray) {
    // On failure, setup_main_window is skipped.
    if (auto tray = steps.create_tray(); !tray) return tray;
  }
  if (steps.setup_main_window) steps.setup_main_window();
  return ok_status();
}

}  // namespace lumaro
