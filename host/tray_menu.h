// What the tray shows and what its items and icon clicks do, apart from the toolkit: the menu
// model, the routing of menu activations, and the icon-click debounce.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lumaro {

struct TrayItem {
  enum class Kind { kPlain, kCheck, kSeparator, kSubmenu };
  Kind kind;
  std::string id;  // empty for separators
  std::string label;
  bool checked = false;
  std::vector<TrayItem> children;  // the submenu's items
};

// The nine entries, top to bottom, with the theme submenu generated from the theme names and
// exactly one theme checked. REQUIRES: is_valid_theme(theme)
std::vector<TrayItem> build_tray_menu(std::string_view theme, bool autostart);

// What the menu's items do.
struct TrayActions {
  std::function<void()> toggle_main_window;
  std::function<void()> show_and_focus;  // does nothing without a window
  std::function<void()> emit_export_requested;
  std::function<void()> flip_autostart;
  std::function<void()> open_community_page;
  std::function<void()> exit;
  std::function<void(std::string_view)> apply_theme;  // with a valid name
};

// Routes an activated item by its identifier (exact bytes); unknown identifiers and "theme:"
// with no valid name do nothing.
void handle_tray_menu_event(std::string_view id, const TrayActions& actions);

// The 500 ms guard between two toggles by the icon, on the wall clock in milliseconds.
class IconClickDebounce {
 public:
  using Clock = std::function<int64_t()>;
  explicit IconClickDebounce(Clock clock = wall_clock_ms) : clock_(std::move(clock)) {}

  // True when a click on the icon should toggle the window: at least 500 ms after the last one
  // that passed (a signed comparison, so after the clock is set back clicks wait until it
  // passes the stored time again). The tray hosts in use deliver only activations, which
  // count as released left clicks; a double click arrives as two of them.
  bool accept();

  // Milliseconds since the Unix epoch; 0 before it.
  static int64_t wall_clock_ms();

 private:
  Clock clock_;
  int64_t last_icon_toggle_ms_ = 0;
};

}  // namespace lumaro
