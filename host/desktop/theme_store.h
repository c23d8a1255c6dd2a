// The host's record of the colour theme: a one-line file beside the database. The tray's
// check mark is drawn from it, and every theme change passes through apply_theme.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/events.h"

namespace lumaro {

inline constexpr std::array<std::string_view, 4> kThemeNames = {"DeepGray", "FrostWhite",
                                                               "DarkGreen", "WarmSand"};
inline constexpr std::array<std::string_view, 4> kThemeLabels = {"晨紫", "冰蓝", "清绿", "暖橘"};
inline constexpr std::string_view kDefaultTheme = "DeepGray";
inline constexpr std::string_view kThemeFileName = "theme.txt";

// True exactly when `name` equals one of the four names, byte for byte.
bool is_valid_theme(std::string_view name);

// The theme in the file; DeepGray when the file is missing, unreadable, not UTF-8, or holds no
// valid name once trimmed. Never fails.
std::string read_stored_theme(const std::string& path);

// The full path of the theme file, fixed at start-up.
struct ThemeFile {
  std::string theme_file_path;
};

class ThemeStore : public Facility {
 public:
  // `rebuild_tray_menu` runs after every change; it reads the theme back from the file.
  ThemeStore(const EventHub& events, std::function<void()> rebuild_tray_menu)
      : events_(events), rebuild_tray_menu_(std::move(rebuild_tray_menu)) {}

  // Resolves and creates the configuration directory ("." when none can be determined),
  // fixes the file's path, reads the stored theme and emits "theme-changed" with it.
  // Returns the theme read. REQUIRES: main thread, once
  std::string init_theme_store();

  // REQUIRES: init_theme_store() has run
  const ThemeFile& theme_file() const;

  // Writes the name (exactly its bytes), emits "theme-changed", rebuilds the tray menu. A
  // failed write is ignored: the page still changes theme, the tray shows what the file says.
  // REQUIRES: is_valid_theme(name), main thread
  void apply_theme(std::string_view name);

  // The page's set_theme_cmd: an invalid name changes nothing.
  void set_theme_cmd(const std::string& theme);

  // Adds set_theme_cmd (result null; the theme arrives as "theme-changed") and get_theme_cmd
  // (the stored theme: the page takes it from the file at start) to the bridge.
  void register_operations(Bridge& bridge) override;

 private:
  const EventHub& events_;
  std::function<void()> rebuild_tray_menu_;
  std::optional<ThemeFile> file_;
};

}  // namespace lumaro
