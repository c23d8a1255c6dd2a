/*
 * Answers the page's window and monitor requests and reports moves and resizes as events,
 * converting between GTK's logical units and the physical pixels sent to the page. Operations can
 * be registered before a window exists, because their handlers look at window_ on each call; watch
 * fills it in and connects the signals. The button handler's press_ supplies what
 * window_start_drag needs, and last_reported_ lets on_configure emit only what changed.
 */
#include "window/window_ops.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "window/window_values.h"

namespace lumaro {
namespace {

int scale_of(GtkWindow* window) { return gtk_widget_get_scale_factor(GTK_WIDGET(window)); }

// Rounds halves away from zero: 400.5 gives 401 and -2.5 gives -3.
int to_pixels(double logical) { return static_cast<int>(std::lround(logical)); }

// GDK rectangles are in logical units: 1920 x 1080 at scale 2 is reported as 3840 x 2160.
Json rect_members(const GdkRectangle& r, int scale) {
  return Json{{"position", {{"x", r.x * scale}, {"y", r.y * scale}}},
              {"size", {{"width", r.width * scale}, {"height", r.height * scale}}}};
}

Json monitor_record(GdkMonitor* monitor) {
  // GDK may have no monitor to name, for example no primary one; the page then gets JSON null
  // instead of a record.
  if (monitor == nullptr) return nullptr;
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry{}, work{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  const char* model = gdk_monitor_get_model(monitor);
  Json record = rect_members(geometry, scale);
  // The model can be null, and a null char pointer must not reach the JSON string constructor.
  record["name"] = model != nullptr ? Json(model) : Json(nullptr);
  record["scaleFactor"] = scale;
  record["workArea"] = rect_members(work, scale);
  return record;
}

// Runs `op` on the window, or answers that there is none yet.
void with_window(GtkWindow* window, Reply& reply, const std::function<Json(GtkWindow*)>& op) {
  if (window == nullptr) return reply.reject("主窗口不存在");
  reply.resolve(op(window));
}

using WindowOp = std::function<Json(GtkWindow*)>;

// `watched` is where the watched window's pointer lies, null until there is one.
void add_window_op(Bridge& bridge, GtkWindow* const& watched, std::string name, WindowOp op) {
  // The pointer is captured by reference, so a window set after registration is seen. The variable
  // behind `watched` must therefore outlive the bridge's handlers.
  bridge.add(std::move(name), [&watched, op = std::move(op)](const Json&, Reply& reply) {
    with_window(watched, reply, op);
  });
}

// window_set_size and window_set_position: one {Logical|Physical: {..}} value.
void add_pair_op(Bridge& bridge, GtkWindow* const& watched, std::string name, const char* first,
                 const char* second, void (*apply)(GtkWindow*, int, int)) {
  bridge.add(name, [&watched, name, first, second, apply](const Json& args, Reply& reply) {
    auto value = decode_unit_pair(args, name, first, second);
    // Arguments are checked before the window, so a malformed request gets the decoding error even
    // when there is no window yet.
    if (!value) return reply.reject(value.error());
    with_window(watched, reply, [&](GtkWindow* window) {
      // The scale is read at each call, since it can change when the window goes to another
      // monitor.
      const double scale = scale_of(window);
      apply(window, to_pixels(to_logical(value->first, value->logical, scale)),
            to_pixels(to_logical(value->second, value->logical, scale)));
      return Json(nullptr);
    });
  });
}

}  // namespace

// Keeps the button, root coordinates and time of the latest press, which GTK needs to begin a move
// drag after the event itself is gone. Double and triple click events match neither branch and
// leave press_ as it was.
gboolean WindowOperations::on_button(GtkWidget*, GdkEventButton* event, gpointer self) {
  Press& press = static_cast<WindowOperations*>(self)->press_;
  if (event->type == GDK_BUTTON_PRESS) {
    press = {true, event->button, static_cast<int>(event->x_root), static_cast<int>(event->y_root),
             event->time};
  } else if (event->type == GDK_BUTTON_RELEASE) {
    press.held = false;
  }
  return FALSE;  // the page gets every click as before
}

// Compares the new geometry, in physical pixels, with the last one reported. The first event emits
// both messages. Later, at scale 2, a move from (10, 20) to (10, 25) with the size unchanged emits
// only window-moved, with x 20 and y 50.
gboolean WindowOperations::on_configure(GtkWidget* widget, GdkEventConfigure* event,
                                        gpointer self) {
  auto* ops = static_cast<WindowOperations*>(self);
  const EventHub* events = ops->events_;
  const int scale = gtk_widget_get_scale_factor(widget);
  const Geometry now{event->x * scale, event->y * scale, event->width * scale,
                     event->height * scale};
  const auto before = ops->last_reported_;
  ops->last_reported_ = now;
  if (!before || before->x != now.x || before->y != now.y) {
    events->emit("window-moved", {{"x", now.x}, {"y", now.y}});
  }
  if (!before || before->width != now.width || before->height != now.height) {
    events->emit("window-resized", {{"width", now.width}, {"height", now.height}});
  }
  // FALSE lets GTK's own configure handling run after this.
  return FALSE;
}

void WindowOperations::register_operations(Bridge& bridge) {
  add_window_op(bridge, window_, "window_get_position", [](GtkWindow* window) {
    int x = 0, y = 0;
    gtk_window_get_position(window, &x, &y);
    const int scale = scale_of(window);
    return Json{{"x", x * scale}, {"y", y * scale}};
  });
  add_window_op(bridge, window_, "window_get_size", [](GtkWindow* window) {
    // The window has no frame: its outer size is its own size.
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    const int scale = scale_of(window);
    return Json{{"width", width * scale}, {"height", height * scale}};
  });
  add_window_op(bridge, window_, "window_get_scale_factor",
                [](GtkWindow* window) { return Json(scale_of(window)); });
  add_pair_op(bridge, window_, "window_set_size", "width", "height",
              [](GtkWindow* window, int w, int h) {
                // The window's size limits hold whatever is asked; GTK wants at least 1 x 1.
                gtk_window_resize(window, std::max(w, 1), std::max(h, 1));
              });
  // gtk_window_move already has the signature of `apply`. Nothing is clamped here, as negative
  // coordinates are valid on a desktop.
  add_pair_op(bridge, window_, "window_set_position", "x", "y", gtk_window_move);
  add_window_op(bridge, window_, "window_start_drag", [this](GtkWindow* window) {
    // Only meaningful while the primary button is held: otherwise there is nothing to follow.
    if (press_.held && press_.button == GDK_BUTTON_PRIMARY) {
      gtk_window_begin_move_drag(window, GDK_BUTTON_PRIMARY, press_.x_root, press_.y_root,
                                 press_.time);
    }
    // The answer is null whether or not a drag began.
    return Json(nullptr);
  });
  add_window_op(bridge, window_, "window_hide", [](GtkWindow* window) {
    gtk_widget_hide(GTK_WIDGET(window));
    return Json(nullptr);
  });
  // Registered without with_window, so it answers even before there is a window.
  bridge.add("monitor_get_primary", [](const Json&, Reply& reply) {
    reply.resolve(monitor_record(gdk_display_get_primary_monitor(gdk_display_get_default())));
  });
  add_window_op(bridge, window_, "monitor_get_current", [](GtkWindow* window) {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    // A GtkWindow has no GdkWindow until it is realized, so until then the current monitor is
    // null.
    if (gdk_window == nullptr) return Json(nullptr);
    return monitor_record(
        gdk_display_get_monitor_at_window(gdk_window_get_display(gdk_window), gdk_window));
  });
}

// Both the address of `events` and `this` are kept by the handlers, so each must stay valid and in
// place while the window and view can still send signals.
void WindowOperations::watch(GtkWindow* window, GtkWidget* view, const EventHub& events) {
  window_ = window;
  events_ = &events;
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
  // Presses on the page arrive at the web view; note them before it handles them.
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button), this);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_button), this);
}

}  // namespace lumaro
