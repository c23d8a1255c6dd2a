/*
 * Turns the tray's state into a tree of menu items, and an activated item's identifier back into a
 * call on the given actions. The two directions meet only in the identifier strings: the builder
 * writes forms such as "theme:" plus a name, and the router compares and splits the same forms. A
 * renamed identifier has to change on both sides, because one that matches nothing is dropped
 * silently. No state is kept between calls, so a new mark or status line needs a freshly built
 * menu.
 */
#include "desktop/tray_menu.h"

#include "desktop/theme_store.h"

namespace lumaro {

std::string shortcut_status_line(const Json& shortcut) {
  const std::string label = shortcut.value("id", "") == "toggle" ? "显示 / 隐藏" : "新建任务";
  // Null and missing keys both end up as an empty string; the indexed read happens only once a
  // string is known to be there.
  const std::string keys = shortcut.value("keys", Json(nullptr)).is_string()
                               ? shortcut["keys"].get<std::string>()
                               : std::string();
  const std::string trigger = shortcut.value("trigger", "");
  const std::string state = shortcut.value("state", "");
  // The trigger wins over the requested keys when there is one: keys "A" with trigger "B" show
  // "B", and with an empty trigger "A". An unknown or missing state falls through to the last
  // line.
  if (state == "bound") return label + "：" + (trigger.empty() ? keys : trigger);
  if (state == "pending") return label + "：" + keys + "（等待系统确认）";
  if (state == "taken") return label + "：" + keys + " 已被其他程序占用";
  if (state == "refused") return label + "：系统没有同意 " + keys;
  if (state == "off") return label + "：已关闭";
  return label + "：本桌面不能直接绑定，请用下面的命令";
}

namespace {

TrayItem shortcuts_submenu(const Json& shortcuts) {
  using K = TrayItem::Kind;
  TrayItem menu{K::kSubmenu, "shortcuts", "全局快捷键", false, {}};
  const std::string choice = shortcuts.value("choice", "");
  for (const auto& s : shortcuts.value("shortcuts", Json::array())) {
    // The final false disables the line, and its empty identifier means there is nothing to route.
    menu.children.push_back({K::kPlain, "", shortcut_status_line(s), false, {}, false});
  }
  menu.children.push_back({K::kSeparator, "", "", false, {}});
  // A choice that equals neither a preset's id nor the off value leaves every mark clear.
  for (const auto& preset : kShortcutPresets) {
    menu.children.push_back({K::kCheck, "shortcuts:" + std::string(preset.id),
                             std::string(preset.toggle) + " / " + std::string(preset.new_task),
                             preset.id == choice, {}});
  }
  menu.children.push_back({K::kCheck, "shortcuts:off", "关闭", choice == kShortcutsOff, {}});
  menu.children.push_back({K::kSeparator, "", "", false, {}});
  for (const auto& s : shortcuts.value("shortcuts", Json::array())) {
    menu.children.push_back({K::kPlain, "copy:" + s.value("id", ""),
                             "复制命令：" + s.value("command", ""), false, {}});
  }
  return menu;
}

}  // namespace

std::vector<TrayItem> build_tray_menu(std::string_view theme, bool autostart,
                                      const Json& shortcuts) {
  using K = TrayItem::Kind;
  TrayItem themes{K::kSubmenu, "theme", "主题", false, {}};
  for (size_t i = 0; i < kThemeNames.size(); ++i) {
    themes.children.push_back({K::kCheck, "theme:" + std::string(kThemeNames[i]),
                               std::string(kThemeLabels[i]), kThemeNames[i] == theme, {}});
  }
  // Order here is the order on screen. The submenu headings carry identifiers too, but the router
  // has no branch for them.
  return {
      {K::kPlain, "toggle", "显示 / 隐藏", false, {}},
      {K::kSeparator, "", "", false, {}},
      std::move(themes),
      {K::kCheck, "autostart", "开机自启动", autostart, {}},
      shortcuts_submenu(shortcuts),
      {K::kSeparator, "", "", false, {}},
      {K::kPlain, "export", "导出计划…", false, {}},
      {K::kPlain, "backups", "备份与恢复…", false, {}},
      {K::kPlain, "sync", "同步…", false, {}},
      {K::kPlain, "community", "和 1000+ 小伙伴一起发现好用的免费工具", false, {}},
      {K::kSeparator, "", "", false, {}},
      {K::kPlain, "exit", "退出", false, {}},
  };
}

void handle_tray_menu_event(std::string_view id, const TrayActions& actions) {
  constexpr std::string_view kThemePrefix = "theme:";
  constexpr std::string_view kShortcutsPrefix = "shortcuts:";
  constexpr std::string_view kCopyPrefix = "copy:";
  if (id == "toggle") {
    actions.toggle_main_window();
  } else if (id == "export") {
    // The window is brought up before the request is emitted, here and in the two branches below.
    actions.show_and_focus();
    actions.emit_export_requested();
  } else if (id == "backups") {
    actions.show_and_focus();
    actions.emit_backups_requested();
  } else if (id == "sync") {
    actions.show_and_focus();
    actions.emit_sync_requested();
  } else if (id == "autostart") {
    actions.flip_autostart();
  } else if (id == "community") {
    actions.open_community_page();
  } else if (id == "exit") {
    // Fixed identifiers are compared whole before the prefixes are tried. Taking a prefix of a
    // shorter identifier just yields a shorter string, so no length check is needed.
    actions.exit();
  } else if (id.substr(0, kThemePrefix.size()) == kThemePrefix) {
    const auto name = id.substr(kThemePrefix.size());
    if (is_valid_theme(name)) actions.apply_theme(name);
  } else if (id.substr(0, kShortcutsPrefix.size()) == kShortcutsPrefix) {
    const auto choice = id.substr(kShortcutsPrefix.size());
    if (is_valid_shortcut_choice(choice)) actions.choose_shortcuts(choice);
  } else if (id.substr(0, kCopyPrefix.size()) == kCopyPrefix) {
    // "copy:toggle" leaves "toggle" after the five prefix characters; a name that gives no
    // shortcut copies nothing.
    if (const auto shortcut = shortcut_from_name(id.substr(kCopyPrefix.size()))) {
      actions.copy_shortcut_command(*shortcut);
    }
  }
}

}  // namespace lumaro
