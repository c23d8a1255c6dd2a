#include "window/main_window.h"

#include <gdk/gdkx.h>
// Xlib defines Status as a macro; below, Status is always the host's own.
#undef Status

#include <string>

#include "base/icons.h"
#include "base/identity.h"
#include "base/memory.h"
#include "window/placement.h"
#include "window/rendering.h"

namespace lumaro {
namespace {

constexpr int kWidth = 480, kHeight = 720;
constexpr int kMinHeight = 420, kMaxHeight = 1200;
// Long enough for the page to finish what hiding starts.
constexpr unsigned kGiveBackAfterHideS = 5;

// The emblem becomes the default icon of every window the host creates.
void set_default_icon() {
  const auto png = app_icon_png();
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return;
  const bool decoded = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr);
  // Closing is needed whether or not the write succeeded.
  if (gdk_pixbuf_loader_close(loader, nullptr) && decoded) {
    gtk_window_set_default_icon(gdk_pixbuf_loader_get_pixbuf(loader));
  }
}

// A new toplevel window, made once the emblem is every window's default icon.
GtkWindow* new_toplevel() {
  set_default_icon();
  return GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
}

// Puts the window's right edge 16 px inside its monitor's right edge and its top 60 px below
// the monitor's top, in physical pixels. A failing step leaves the window where it is.
void place(GtkWindow* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk_window == nullptr) return;
  GdkMonitor* monitor =
      gdk_display_get_monitor_at_window(gdk_window_get_display(gdk_window), gdk_window);
  if (monitor == nullptr) return;

  // GDK speaks logical pixels; the arithmetic is done in physical ones.
  const int scale = gdk_window_get_scale_factor(gdk_window);
  const int monitor_scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  // The size GTK has settled on, not what the X server has seen so far: right after mapping
  // the server may still report a provisional size. The window has no frame, so this is its
  // outer width.
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  if (width <= 0) return;

  const PixelRect physical{area.x * monitor_scale, area.y * monitor_scale,
                           area.width * monitor_scale, area.height * monitor_scale};
  const PixelPoint at = initial_window_position(physical, width * scale);
  gtk_window_move(window, at.x / scale, at.y / scale);
}

// Utility type, keep-above, every workspace, out of the taskbar and the pager.
void apply_window_hints(GtkWindow* window) {
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
  gtk_window_set_keep_above(window, TRUE);
  gtk_window_stick(window);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_set_skip_pager_hint(window, TRUE);
}

// A window manager may drop some hints when it maps the window anew.
gboolean on_map_event(GtkWidget* widget, GdkEvent*, gpointer) {
  apply_window_hints(GTK_WINDOW(widget));
  return FALSE;  // let the toolkit's other handlers see the event
}

// A close request hides the window instead of destroying it.
gboolean on_delete_event(GtkWidget* widget, GdkEvent*, gpointer) {
  gtk_widget_hide(widget);
  return TRUE;
}

}  // namespace

gboolean MainWindow::on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer self) {
  // Only a mapped window's place counts: while it is withdrawn, the window manager's
  // unparenting reports positions of its own.
  if (gtk_widget_get_mapped(widget)) {
    static_cast<MainWindow*>(self)->last_position_ = GdkPoint{event->x, event->y};
  }
  return FALSE;  // the toolkit and the window operations see the event as well
}

void MainWindow::on_unmap(GtkWidget* widget, gpointer self) {
  // The toolkit forgets a window's position when it unmaps it, and the window manager then
  // places the next map by its own rules (openbox: the middle of the screen). Moving the
  // hidden window asks for this place on that map, with a user-set position the window
  // manager keeps, whichever way the window comes back. A later move while it is hidden,
  // such as the page's own placement, replaces this one.
  const auto& at = static_cast<MainWindow*>(self)->last_position_;
  if (at) gtk_window_move(GTK_WINDOW(widget), at->x, at->y);
  // Hidden is how the panel spends most of a day: what the last stretch of use freed need not
  // stay with the process until the next one.
  give_back_free_memory_after(kGiveBackAfterHideS);
}

MainWindow::MainWindow(GtkWidget* view, bool opaque_panel) : window_(new_toplevel()), view_(view) {
  gtk_window_set_title(window_, std::string(kWindowTitle).c_str());
  gtk_window_set_default_size(window_, kWidth, kHeight);
  GdkGeometry limits{};
  limits.min_width = kWidth;
  limits.min_height = kMinHeight;
  limits.max_width = kWidth;
  limits.max_height = kMaxHeight;
  gtk_window_set_geometry_hints(window_, nullptr, &limits,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_set_resizable(window_, TRUE);
  gtk_window_set_decorated(window_, FALSE);
  gtk_window_set_keep_above(window_, TRUE);
  gtk_window_set_skip_taskbar_hint(window_, TRUE);
  gtk_window_set_accept_focus(window_, TRUE);
  gtk_window_set_focus_on_map(window_, TRUE);

  // Transparent: an RGBA visual, no background of the window's own, and a see-through view.
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_window_get_screen(window_))) {
    gtk_widget_set_visual(GTK_WIDGET(window_), rgba);
  }
  gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
  // Painted without GL, the page's panel is opaque (see rendering.h), and the toolkit paints
  // the whole window as translucent as the panel would be.
  if (opaque_panel) gtk_widget_set_opacity(GTK_WIDGET(window_), kPanelOpacity);

  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  // After the toolkit's own handler, which is what forgets the position.
  g_signal_connect_after(window_, "unmap", G_CALLBACK(on_unmap), this);

  gtk_container_add(GTK_CONTAINER(window_), view_);
  // The page uses no dropped files; drops stay with the host and do nothing.
  gtk_drag_dest_unset(view_);
}

void MainWindow::open(bool visible) {
  if (visible) {
    gtk_widget_show_all(GTK_WIDGET(window_));
    gtk_window_present(window_);
  } else {
    gtk_widget_show(view_);
    gtk_widget_realize(GTK_WIDGET(window_));
  }
}

void MainWindow::set_up() {
  place(window_);
  apply_window_hints(window_);
  g_signal_connect(window_, "map-event", G_CALLBACK(on_map_event), nullptr);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete_event), nullptr);
}

bool MainWindow::visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }

void MainWindow::hide() { gtk_widget_hide(GTK_WIDGET(window_)); }

void MainWindow::show_and_focus() {
  gtk_widget_show(GTK_WIDGET(window_));
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  // A server timestamp lets the window manager treat this as the user's own request.
  const guint32 time = gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)
                           ? gdk_x11_get_server_time(gdk_window)
                           : GDK_CURRENT_TIME;
  gtk_window_present_with_time(window_, time);
}

bool MainWindow::has_focus() const {
  if (gtk_window_is_active(window_)) return true;
  GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(window_));
  if (own == nullptr || !GDK_IS_X11_WINDOW(own)) return false;
  // gdk_screen_get_active_window is deprecated for lack of a Wayland meaning; on X11 it reads
  // the window manager's _NET_ACTIVE_WINDOW, which is what is wanted here.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  g_autoptr(GdkWindow) active = gdk_screen_get_active_window(gdk_window_get_screen(own));
  G_GNUC_END_IGNORE_DEPRECATIONS
  return active != nullptr && gdk_window_get_toplevel(active) == own;
}

}  // namespace lumaro
