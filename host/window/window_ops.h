// The page's operations on its own window and its monitors, and the window's move and resize
// events. All geometry the host reports is in physical pixels.
#pragma once

#include <gtk/gtk.h>

#include "bridge/bridge.h"
#include "bridge/events.h"

namespace lumaro {

class WindowOperations : public Facility {
 public:
  // Adds window_get_position, window_get_size, window_get_scale_factor, window_set_size,
  // window_set_position, window_start_drag, window_hide, monitor_get_primary and
  // monitor_get_current to the bridge. They act on the main window.
  void register_operations(Bridge& bridge) override;
};

// Emits "window-moved" and "window-resized" for every change of the window's position or
// size, and notes button presses for window_start_drag. REQUIRES: main thread, once
void watch_main_window(GtkWindow* window, const EventHub& events);

}  // namespace lumaro
