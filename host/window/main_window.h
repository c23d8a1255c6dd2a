// The one main window and its web view, which shows the embedded page. This module is the
// only one that includes WebKit.
#pragma once

#include <gtk/gtk.h>

#include "base/result.h"
#include "bridge/bridge.h"
#include "bridge/events.h"
#include "window/rendering.h"

namespace lumaro {

struct WebViewOptions {
  // WebDriver may automate the web view (LUMARO_AUTOMATION=1 only).
  bool automation = false;
  // The inspector is reachable (automation, or a debug build).
  bool developer_tools = false;
  // Never: no GL compositing, and the window carries the panel's translucency.
  Acceleration acceleration = Acceleration::kDefault;
};

// Registers the page's scheme and, with automation, the automation hooks on the web context,
// and lets `events` deliver to the page. Call once, before the main loop runs. `bridge` and
// `events` must outlive the main loop.
void init_web_context(const Bridge& bridge, EventHub& events, const WebViewOptions& options);

// Creates the window and its web view (unless automation already did) and starts loading the
// index page. A window that is not `visible` is realized but not shown; the page loads all
// the same. REQUIRES: main thread, after init_web_context
Status create_main_window(bool visible);

// The one window, or null before create_main_window.
GtkWindow* main_window();

// Placement, window-manager hints (again on every map) and hide-on-close.
// REQUIRES: main thread
void setup_main_window();

// Puts the window's right edge 16 px inside its monitor's right edge and its top 60 px below
// the monitor's top, in physical pixels. A failing step leaves the window where it is.
void place_main_window(GtkWindow* window);

// Utility type, keep-above, every workspace, out of the taskbar and the pager.
void apply_window_hints(GtkWindow* window);

// A close request hides the window instead of destroying it.
void hide_on_close(GtkWindow* window);

// Shows the window and gives it the input focus. Failures are ignored.
void show_and_focus(GtkWindow* window);

// Whether the window has the input focus. While a key grab of the host's own is active (a
// global shortcut being pressed), X tells the toolkit the focus has gone to the grab, so the
// window manager's active window is asked as well.
bool has_focus(GtkWindow* window);

}  // namespace lumaro
