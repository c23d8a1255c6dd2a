// The tray icon and its menu, drawn through the indicator library loaded at run time.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string_view>

#include "base/native_library.h"
#include "base/result.h"
#include "desktop/tray_menu.h"

namespace lumaro {

class Tray {
 public:
  // `on_icon_click` gets the icon's clicks; `actions` the menu's activations.
  Tray(TrayActions actions, std::function<void()> on_icon_click);
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;
  ~Tray();

  // Loads the library and creates the icon, identified as "main", with the menu for `theme`,
  // `autostart` and the shortcuts' state. An error when the library or the icon is missing.
  // REQUIRES: main thread, once
  Status create(std::string_view theme, bool autostart, const Json& shortcuts);

  bool exists() const { return indicator_ != nullptr; }

  // Tells `answer` whether a tray shows the icon: whether a StatusNotifierWatcher on the session
  // bus reports a registered host. False without a bus or a watcher. REQUIRES: main thread
  void ask_shown(std::function<void(bool)> answer) const;

  // Replaces the menu with one built for the given state.
  void replace_menu(std::string_view theme, bool autostart, const Json& shortcuts);

 private:
  struct Api;
  GtkWidget* build_gtk_menu(const std::vector<TrayItem>& items);
  void watch_secondary_activate();
  static void release_menu(GtkWidget* menu);

  TrayActions actions_;
  std::function<void()> on_icon_click_;
  std::optional<NativeLibrary> library_;
  std::unique_ptr<Api> api_;
  GObject* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;  // with a reference of the tray's own
  GDBusConnection* bus_ = nullptr;
  guint filter_ = 0;
};

}  // namespace lumaro
