/*
 * Builds the tray menu as plain data and routes activated items back by id, so nothing here
 * touches the toolkit. The ids join the two halves: a string changed in the builder must change in
 * the handler too, or the item silently does nothing. Clicks on the icon go through a separate
 * time guard.
 */
#include "tray_menu.h"

#include <chrono>

#include "theme_store.h"

namespace lumaro {

std::vector<TrayItem> build_tray_menu(std::string_view theme, bool autostart) {
  using K = TrayItem::Kind;
  TrayItem themes{K::kSubmenu, "theme", "主题", false, {}};
  // Names and labels are paired by index, so both arrays must keep the same order and the labels
  // must be at least as many.
  for (size_t i = 0; i < kThemeNames.size(); ++i) {
    themes.children.push_back({K::kCheck, "theme:" + std::string(kThemeNames[i]),
                               std::string(kThemeLabels[i]), kThemeNames[i] == theme, {}});
  }
  return {
      {K::kPlain, "toggle", "显示 / 隐藏", false, {}},
      {K::kSeparator, "", "", false, {}},
      std::move(themes),
      {K::kCheck, "autostart", "开机自启动", autostart, {}},
      {K::kSeparator, "", "", false, {}},
      {K::kPlain, "export", "导出计划…", false, {}},
      {K::kPlain, "community", "和 1000+ 小伙伴一起发现好用的免费工具", false, {}},
      {K::kSeparator, "", "", false, {}},
      {K::kPlain, "exit", "退出", false, {}},
  };
}

void handle_tray_menu_event(std::string_view id, const TrayActions& actions) {
  constexpr std::string_view kThemePrefix = "theme:";
  if (id == "toggle") {
    actions.toggle_main_window();
  } else if (id == "export") {
    actions.show_and_focus();
    actions.emit_export_requested();
  } else if (id == "autostart") {
    actions.flip_autostart();
  } else if (id == "community") {
    actions.open_community_page();
  } else if (id == "exit") {
    actions.exit();
  } else if (id.substr(0, kThemePrefix.size()) == kThemePrefix) {
    const auto name = id.substr(kThemePrefix.size());
    if (is_valid_theme(name)) actions.apply_theme(name);
  }
}

bool IconClickDebounce::accept() {
  const int64_t now = clock_();
  // A refused click leaves the stored time alone: after one passes at 1000, 1400 is refused but
  // 1500 passes.
  if (now - last_icon_toggle_ms_ < 500) return false;
  last_icon_toggle_ms_ = now;
  return true;
}

int64_t IconClickDebounce::wall_clock_ms() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ms < 0 ? 0 : ms;
}

}  // namespace lumaro
