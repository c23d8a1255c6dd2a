// The one main window: a frameless, translucent panel around the web view, its placement,
// its window-manager hints and its focus. It knows the web view only as a GtkWidget.
#pragma once

#include <gtk/gtk.h>

#include <optional>

namespace lumaro {

class MainWindow {
 public:
  // Builds the window around `view`: a fixed width and a bounded height, no frame, above the
  // others and out of the taskbar, with an RGBA visual and no background of its own. With
  // `opaque_panel` (the page paints its panel opaque, see rendering.h), the whole window is
  // as translucent as the panel would be. The emblem becomes every window's default icon.
  // The window lives as long as the process: closing it hides it. REQUIRES: main thread
  MainWindow(GtkWidget* view, bool opaque_panel);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Shows the window; one that is not `visible` is only realized (so that it can be placed),
  // its content shown for when it is. Call once.
  void open(bool visible);

  // Placement, window-manager hints (again on every map) and hide-on-close. Call once.
  void set_up();

  GtkWindow* window() const { return window_; }
  // The web view it holds.
  GtkWidget* view() const { return view_; }
  bool visible() const;
  void hide();

  // Shows the window and gives it the input focus. Failures are ignored. Whatever hid it, a
  // window that comes back comes back where it was last shown, or where it was moved while
  // hidden (see the unmap handler).
  void show_and_focus();

  // Whether the window has the input focus. While a key grab of the host's own is active (a
  // global shortcut being pressed), X tells the toolkit the focus has gone to the grab, so the
  // window manager's active window is asked as well.
  bool has_focus() const;

 private:
  // Notes where the mapped window stands.
  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer self);
  // Puts the window back at that place for its next map.
  static void on_unmap(GtkWidget* widget, gpointer self);

  GtkWindow* window_;
  GtkWidget* view_;
  // Where the window stood while it was last mapped, in the toolkit's root coordinates.
  std::optional<GdkPoint> last_position_;
};

}  // namespace lumaro
