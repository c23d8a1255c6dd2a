// What the tray shows and what its items and icon clicks do, apart from the toolkit: the menu
// model, the routing of menu activations, and the icon-click debounce.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/debounce.h"
#include "bridge/bridge.h"
#include "shortcuts/shortcuts.h"

namespace lumaro {

struct TrayItem {
  enum class Kind { kPlain, kCheck, kSeparator, kSubmenu };
  Kind kind;
  std::string id;  // empty for separators and for lines that only inform
  std::string label;
  bool checked = false;
  std::vector<TrayItem> children;  // the submenu's items
  bool enabled = true;
};

// The entries, top to bottom: the theme submenu generated from the theme names with exactly
// one theme checked, and the global shortcuts' submenu from their state (Shortcuts::state()).
// REQUIRES: is_valid_theme(theme)
std::vector<TrayItem> build_tray_menu(std::string_view theme, bool autostart,
                                      const Json& shortcuts);

// One shortcut's line in the menus: what it is, its chord and what became of it.
std::string shortcut_status_line(const Json& shortcut);

// What the menu's items do.
struct TrayActions {
  std::function<void()> toggle_main_window;
  std::function<void()> show_and_focus;  // does nothing without a window
  std::function<void()> emit_export_requested;
  std::function<void()> emit_backups_requested;
  std::function<void()> emit_sync_requested;
  std::function<void()> flip_autostart;
  std::function<void()> open_community_page;
  std::function<void()> exit;
  std::function<void(std::string_view)> apply_theme;  // with a valid name
  std::function<void(std::string_view)> choose_shortcuts;  // a preset id or "off"
  std::function<void(ShortcutId)> copy_shortcut_command;
};

// Routes an activated item by its identifier (exact bytes); unknown identifiers, "theme:" with
// no valid name and "shortcuts:" with no valid choice do nothing.
void handle_tray_menu_event(std::string_view id, const TrayActions& actions);

// The tray icon's clicks toggle the window at most once per 500 ms, on the wall clock. The tray
// hosts in use deliver only activations, which count as released left clicks; a double click
// arrives as two of them.
inline constexpr int64_t kIconClickIntervalMs = 500;

}  // namespace lumaro
