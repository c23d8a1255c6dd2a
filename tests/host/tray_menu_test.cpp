/*
 * Pins the tray menu's layout, the routing of its entries and the filter on icon clicks. The menu
 * is built for each theme with autostart on and off and compared entry by entry, so an entry
 * added, moved or renamed fails here. Routing is observed through callbacks that append to one
 * log, which shows which actions ran and in what order. The click filter reads a clock that the
 * test sets by hand, so nothing has to sleep.
 */
#include "tray_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "theme_store.h"

namespace lumaro {
namespace {

TEST(TrayMenu, NineEntriesWithOneCheckedThemeForEveryState) {
  using K = TrayItem::Kind;
  for (auto theme : kThemeNames) {
    for (bool autostart : {false, true}) {
      const auto menu = build_tray_menu(theme, autostart);
      const std::string row = std::string(theme) + (autostart ? " on" : " off");
      // Ends the test on a wrong count, since the loop and the fixed indexes up to menu[8] would
      // otherwise read past the end.
      ASSERT_EQ(menu.size(), 9u) << row;
      const std::vector<std::pair<K, std::string>> expected = {
          {K::kPlain, "toggle"},   {K::kSeparator, ""},    {K::kSubmenu, "theme"},
          {K::kCheck, "autostart"}, {K::kSeparator, ""},   {K::kPlain, "export"},
          {K::kPlain, "community"}, {K::kSeparator, ""},   {K::kPlain, "exit"}};
      for (size_t i = 0; i < menu.size(); ++i) {
        EXPECT_EQ(menu[i].kind, expected[i].first) << row << " item " << i;
        EXPECT_EQ(menu[i].id, expected[i].second) << row << " item " << i;
      }
      EXPECT_EQ(menu[0].label, "显示 / 隐藏");
      EXPECT_EQ(menu[2].label, "主题");
      EXPECT_EQ(menu[3].label, "开机自启动");
      EXPECT_EQ(menu[3].checked, autostart) << row;
      EXPECT_EQ(menu[5].label, "导出计划\u2026");
      EXPECT_EQ(menu[6].label, "和 1000+ 小伙伴一起发现好用的免费工具");
      EXPECT_EQ(menu[8].label, "退出");

      const auto& themes = menu[2].children;
      ASSERT_EQ(themes.size(), 4u);
      int checked = 0;
      for (size_t i = 0; i < themes.size(); ++i) {
        EXPECT_EQ(themes[i].kind, K::kCheck);
        EXPECT_EQ(themes[i].id, "theme:" + std::string(kThemeNames[i]));
        EXPECT_EQ(themes[i].label, kThemeLabels[i]);
        EXPECT_EQ(themes[i].checked, kThemeNames[i] == theme) << row;
        checked += themes[i].checked;
      }
      EXPECT_EQ(checked, 1) << row;
    }
  }
}

TEST(TrayMenu, ActivationsRouteByExactIdentifier) {
  std::vector<std::string> log;
  const TrayActions actions{
      .toggle_main_window = [&] { log.push_back("toggle"); },
      .show_and_focus = [&] { log.push_back("show"); },
      .emit_export_requested = [&] { log.push_back("export-requested"); },
      .flip_autostart = [&] { log.push_back("flip"); },
      .open_community_page = [&] { log.push_back("community"); },
      .exit = [&] { log.push_back("exit"); },
      .apply_theme = [&](std::string_view name) { log.push_back("theme " + std::string(name)); },
  };
  // An export logs two actions, and their order counts: the window is shown before the request
  // goes out. Identifiers must match whole and by case, so a near miss such as "theme:warmsand"
  // runs no action at all instead of falling back to some theme.
  struct {
    const char* id;
    std::vector<std::string> expected;
  } cases[] = {
      {"toggle", {"toggle"}},
      {"export", {"show", "export-requested"}},
      {"autostart", {"flip"}},
      {"community", {"community"}},
      {"exit", {"exit"}},
      {"theme:WarmSand", {"theme WarmSand"}},
      {"theme:warmsand", {}},
      {"theme:WarmSand; rm -rf /", {}},
      {"theme:", {}},
      {"theme", {}},
      {"Toggle", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    log.clear();
    handle_tray_menu_event(c.id, actions);
    EXPECT_EQ(log, c.expected) << c.id;
  }
}

TEST(IconClickDebounce, ClicksFiveHundredMillisecondsApart) {
  int64_t now = 1'700'000'000'000;
  IconClickDebounce debounce([&now] { return now; });
  // A refused click does not restart the wait: 500 passes because it is measured from the click at
  // 0, not from the refused one at 499. Likewise 1499 is 499 ms after the accepted 1000 and is
  // refused, while 1500 is exactly 500 ms after it and passes.
  struct {
    int64_t at;
    bool toggles;
  } steps[] = {
      {0, true},    {300, false},  // a double click right after: once
      {499, false}, {500, true},  {1000, true},
      {400, false},  // the clock set back: wait until it passes the stored time
      {1499, false}, {1500, true},
  };
  const int64_t base = now;
  for (const auto& s : steps) {
    now = base + s.at;
    EXPECT_EQ(debounce.accept(), s.toggles) << "at +" << s.at << " ms";
  }
}

}  // namespace
}  // namespace lumaro
