// The page's operations on its own window and its monitors, and the window's move and resize
// events. All geometry the host reports is in physical pixels.
#pragma once

#include <gtk/gtk.h>

#include <optional>

#include "bridge/bridge.h"
#include "bridge/events.h"

namespace lumaro {

class WindowOperations : public Facility {
 public:
  WindowOperations() = default;
  WindowOperations(const WindowOperations&) = delete;
  WindowOperations& operator=(const WindowOperations&) = delete;

  // Adds window_get_position, window_get_size, window_get_scale_factor, window_set_size,
  // window_set_position, window_start_drag, window_hide, monitor_get_primary and
  // monitor_get_current to the bridge. They act on the watched window; before there is one,
  // the window's operations answer that it does not exist.
  void register_operations(Bridge& bridge) override;

  // Acts on `window` from now on, emits "window-moved" and "window-resized" for every change
  // of its position or size, and notes the button presses on `view`, its web view, for
  // window_start_drag. `events` must outlive this. REQUIRES: main thread, once
  void watch(GtkWindow* window, GtkWidget* view, const EventHub& events);

 private:
  // The press that a window drag may start from: the primary button, held right now.
  struct Press {
    bool held = false;
    guint button = 0;
    int x_root = 0, y_root = 0;
    guint32 time = 0;
  };
  struct Geometry {
    int x, y, width, height;
  };

  static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer self);

  GtkWindow* window_ = nullptr;
  const EventHub* events_ = nullptr;
  Press press_;
  std::optional<Geometry> last_reported_;
};

}  // namespace lumaro
