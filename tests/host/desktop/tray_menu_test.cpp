/*
 * Checks the tray menu as plain data, with no real tray. build_tray_menu turns the theme, the
 * autostart flag and the shortcuts state into items with a kind, an id, a label and a tick, and
 * handle_tray_menu_event takes such an id and calls the matching actions. The ids join the two
 * halves, so an id changed on one side must change on the other. The last test covers the debounce
 * of icon clicks, with a clock that the test sets.
 */
#include "desktop/tray_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/theme_store.h"

namespace lumaro {
namespace {

// A shortcuts state as Shortcuts::state() gives it.
Json shortcuts_state(const char* choice, const char* toggle_state, const char* new_task_state) {
  // Only the choice and the two states vary. The keys stay at Ctrl+Alt even when another choice is
  // passed, so a test must not expect them to follow it.
  return {{"choice", choice},
          {"shortcuts",
           {{{"id", "toggle"}, {"keys", "Ctrl+Alt+P"}, {"state", toggle_state}, {"trigger", ""},
             {"command", "lumaro --toggle"}},
            {{"id", "new-task"}, {"keys", "Ctrl+Alt+N"}, {"state", new_task_state},
             {"trigger", "Ctrl+Alt+N"}, {"command", "lumaro --new-task"}}}}};
}

TEST(TrayMenu, TwelveTopLevelEntriesWithOneCheckedThemeForEveryState) {
  using K = TrayItem::Kind;
  // Four themes with autostart off and on give eight menus, and row names the combination in a
  // failure message.
  for (auto theme : kThemeNames) {
    for (bool autostart : {false, true}) {
      const auto menu = build_tray_menu(theme, autostart, shortcuts_state("ctrl-alt", "bound", "bound"));
      const std::string row = std::string(theme) + (autostart ? " on" : " off");
      ASSERT_EQ(menu.size(), 12u) << row;
      const std::vector<std::pair<K, std::string>> expected = {
          {K::kPlain, "toggle"},   {K::kSeparator, ""},     {K::kSubmenu, "theme"},
          {K::kCheck, "autostart"}, {K::kSubmenu, "shortcuts"}, {K::kSeparator, ""},
          {K::kPlain, "export"},   {K::kPlain, "backups"},   {K::kPlain, "sync"},
          {K::kPlain, "community"},
          {K::kSeparator, ""},     {K::kPlain, "exit"}};
      // Kind and id are compared by position, so moving an entry breaks this test even if its id
      // stays the same.
      for (size_t i = 0; i < menu.size(); ++i) {
        EXPECT_EQ(menu[i].kind, expected[i].first) << row << " item " << i;
        EXPECT_EQ(menu[i].id, expected[i].second) << row << " item " << i;
      }
      EXPECT_EQ(menu[0].label, "显示 / 隐藏");
      EXPECT_EQ(menu[2].label, "主题");
      EXPECT_EQ(menu[3].label, "开机自启动");
      EXPECT_EQ(menu[3].checked, autostart) << row;
      EXPECT_EQ(menu[4].label, "全局快捷键");
      EXPECT_EQ(menu[6].label, "导出计划\u2026");
      EXPECT_EQ(menu[7].label, "备份与恢复\u2026");
      EXPECT_EQ(menu[8].label, "同步\u2026");
      EXPECT_EQ(menu[9].label, "和 1000+ 小伙伴一起发现好用的免费工具");
      EXPECT_EQ(menu[11].label, "退出");

      const auto& themes = menu[2].children;
      ASSERT_EQ(themes.size(), 4u);
      int checked = 0;
      for (size_t i = 0; i < themes.size(); ++i) {
        EXPECT_EQ(themes[i].kind, K::kCheck);
        EXPECT_EQ(themes[i].id, "theme:" + std::string(kThemeNames[i]));
        EXPECT_EQ(themes[i].label, kThemeLabels[i]);
        EXPECT_EQ(themes[i].checked, kThemeNames[i] == theme) << row;
        // A bool adds 0 or 1, so the sum is the number of ticked themes.
        checked += themes[i].checked;
      }
      EXPECT_EQ(checked, 1) << row;
    }
  }
}

TEST(TrayMenu, TheShortcutsSubmenuShowsTheStateTheChoiceAndTheCommands) {
  const auto menu = build_tray_menu("DeepGray", false, shortcuts_state("ctrl-alt", "taken", "bound"));
  std::vector<std::string> rows;
  for (const auto& item : menu[4].children) {
    // Each item becomes one line: a mark if it is disabled, the id, a space, the label and a tick.
    // Status lines have an empty id, which leaves two spaces after "(inactive)", and a separator
    // with neither id nor label shrinks to a single space.
    rows.push_back((item.enabled ? "" : "(inactive) ") + item.id + " " + item.label +
                   (item.checked ? " ✓" : ""));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "(inactive)  显示 / 隐藏：Ctrl+Alt+P 已被其他程序占用",
                      "(inactive)  新建任务：Ctrl+Alt+N",
                      " ",
                      "shortcuts:ctrl-alt Ctrl+Alt+P / Ctrl+Alt+N ✓",
                      "shortcuts:super-alt Super+Alt+P / Super+Alt+N",
                      "shortcuts:ctrl-shift-alt Ctrl+Shift+Alt+P / Ctrl+Shift+Alt+N",
                      "shortcuts:off 关闭",
                      " ",
                      "copy:toggle 复制命令：lumaro --toggle",
                      "copy:new-task 复制命令：lumaro --new-task",
                  }));
  const struct {
    const char* state;
    const char* line;
  } lines[] = {
      {"pending", "显示 / 隐藏：Ctrl+Alt+P（等待系统确认）"},
      {"refused", "显示 / 隐藏：系统没有同意 Ctrl+Alt+P"},
      {"unavailable", "显示 / 隐藏：本桌面不能直接绑定，请用下面的命令"},
      {"off", "显示 / 隐藏：已关闭"},
  };
  for (const auto& l : lines) {
    // Index 0 is the toggle shortcut. Its state picks the wording, and the keys appear in the text
    // only for some states: "pending" and "refused" name them, "unavailable" and "off" do not.
    EXPECT_EQ(shortcut_status_line(shortcuts_state("ctrl-alt", l.state, "bound")["shortcuts"][0]), l.line);
  }
  const auto off = build_tray_menu("DeepGray", false, shortcuts_state("off", "off", "off"));
  // Children 0 and 1 are the status lines and 2 is a separator, so the four choices sit at 3 to 6:
  // ctrl-alt is 3 and off is 6.
  EXPECT_TRUE(off[4].children[6].checked) << "关闭 is ticked";
  EXPECT_FALSE(off[4].children[3].checked);
}

// Each action writes its own word to the log, so the order of calls counts: export, backups and
// sync must show the window before they send their request. What follows "theme:", "shortcuts:" or
// "copy:" has to match a known name in full, and an unknown id calls nothing.
TEST(TrayMenu, ActivationsRouteByExactIdentifier) {
  std::vector<std::string> log;
  const TrayActions actions{
      .toggle_main_window = [&] { log.push_back("toggle"); },
      .show_and_focus = [&] { log.push_back("show"); },
      .emit_export_requested = [&] { log.push_back("export-requested"); },
      .emit_backups_requested = [&] { log.push_back("backups-requested"); },
      .emit_sync_requested = [&] { log.push_back("sync-requested"); },
      .flip_autostart = [&] { log.push_back("flip"); },
      .open_community_page = [&] { log.push_back("community"); },
      .exit = [&] { log.push_back("exit"); },
      .apply_theme = [&](std::string_view name) { log.push_back("theme " + std::string(name)); },
      .choose_shortcuts = [&](std::string_view c) { log.push_back("shortcuts " + std::string(c)); },
      .copy_shortcut_command = [&](ShortcutId id) { log.push_back("copy " + std::string(shortcut_name(id))); },
  };
  struct {
    const char* id;
    std::vector<std::string> expected;
  } cases[] = {
      {"toggle", {"toggle"}},
      {"export", {"show", "export-requested"}},
      {"backups", {"show", "backups-requested"}},
      {"sync", {"show", "sync-requested"}},
      {"autostart", {"flip"}},
      {"community", {"community"}},
      {"exit", {"exit"}},
      {"theme:WarmSand", {"theme WarmSand"}},
      {"theme:warmsand", {}},
      {"theme:WarmSand; rm -rf /", {}},
      {"theme:", {}},
      {"shortcuts:super-alt", {"shortcuts super-alt"}},
      {"shortcuts:off", {"shortcuts off"}},
      {"shortcuts:Off", {}},
      {"copy:new-task", {"copy new-task"}},
      {"copy:newtask", {}},
      {"theme", {}},
      {"Toggle", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    // The actions share one log, so it is emptied before each case.
    log.clear();
    handle_tray_menu_event(c.id, actions);
    EXPECT_EQ(log, c.expected) << c.id;
  }
}

// A click is accepted once 500 ms have passed since the last accepted one. Refused clicks do not
// move that time: after 0, the clicks at 300 and 499 are refused and 500 still passes. After 1000
// is accepted, 400 and 1499 are refused and 1500 passes.
TEST(IconClickDebounce, ClicksFiveHundredMillisecondsApart) {
  int64_t now = 1'700'000'000'000;
  // The lambda holds now by reference, so setting the variable moves the clock that the debounce
  // reads.
  Debounce debounce(kIconClickIntervalMs, [&now] { return now; });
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
    // Offsets count from the start, not from the step before, which lets a step go back in time.
    now = base + s.at;
    EXPECT_EQ(debounce.accept(), s.toggles) << "at +" << s.at << " ms";
  }
}

}  // namespace
}  // namespace lumaro
