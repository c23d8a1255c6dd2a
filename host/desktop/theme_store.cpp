#include "desktop/theme_store.h"

#include <glib.h>

#include <cstdlib>

#include "base/config_dir.h"
#include "base/utf8.h"
#include "storage/files.h"

namespace lumaro {
bool is_valid_theme(std::string_view name) {
  for (auto theme : kThemeNames) {
    if (theme == name) return true;
  }
  return false;
}

std::string read_stored_theme(const std::string& path) {
  g_autofree char* data = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(path.c_str(), &data, &size, nullptr) ||
      !g_utf8_validate_len(data, size, nullptr)) {
    return std::string(kDefaultTheme);
  }
  const auto name = trim_unicode_white_space({data, size});
  return std::string(is_valid_theme(name) ? name : kDefaultTheme);
}

std::string ThemeStore::init_theme_store() {
  auto dir = app_config_dir();
  const std::string directory = dir ? *dir : ".";
  // Ignoring errors on purpose: a directory that cannot be made only makes the writes fail.
  (void)make_directories(directory);
  file_ = ThemeFile{directory + "/" + std::string(kThemeFileName)};
  std::string theme = read_stored_theme(file_->theme_file_path);
  events_.emit("theme-changed", theme);
  return theme;
}

const ThemeFile& ThemeStore::theme_file() const {
  if (!file_) g_error("the theme store is used before its start-up step");
  return *file_;
}

void ThemeStore::apply_theme(std::string_view name) {
  // Ignoring errors on purpose: the tray reads the file back and shows what it holds. The file
  // is replaced whole, so a write that fails (a full disk) leaves the old theme in it.
  (void)write_file_atomically(theme_file().theme_file_path, name);
  events_.emit("theme-changed", std::string(name));
  if (rebuild_tray_menu_) rebuild_tray_menu_();
}

void ThemeStore::set_theme_cmd(const std::string& theme) {
  if (is_valid_theme(theme)) apply_theme(theme);
}

void ThemeStore::register_operations(Bridge& bridge) {
  bridge.add("set_theme_cmd", [this](const Json& args, Reply& reply) {
    auto theme = text_arg(args, "theme", "set_theme_cmd");
    if (!theme) return reply.reject(theme.error());
    set_theme_cmd(*theme);
    reply.resolve(nullptr);
  });
  bridge.add("get_theme_cmd", [this](const Json&, Reply& reply) {
    reply.resolve(read_stored_theme(theme_file().theme_file_path));
  });
}

}  // namespace lumaro
