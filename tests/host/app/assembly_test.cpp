// The host's one assembly, with fakes for what needs a display: every operation the page may
// call is registered once, through its facility, and reached by its exact name only.
#include "app/assembly.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace lumaro {
namespace {

using testing::call;
using testing::ScopedEnv;
using testing::TempDir;

// Stands in for the window and monitor operations, which would need a display. Each answers null,
// so the tests can check that the names are registered but not what the operations return.
struct FakeWindow : Facility {
  void register_operations(Bridge& bridge) override {
    for (const char* name : {"window_get_position", "window_get_size", "window_get_scale_factor",
                             "window_set_size", "window_set_position", "window_start_drag",
                             "window_hide", "monitor_get_primary", "monitor_get_current"}) {
      bridge.add(name, [](const Json&, Reply& reply) { reply.resolve(nullptr); });
    }
  }
};

class Assembly : public ::testing::Test {
 protected:
  // Both dialogs answer std::nullopt, that is, no path. The tray, browser and clipboard callbacks
  // append to log_ instead of acting, so a test can check which effects happened and in what
  // order.
  Assembly()
      : home_("HOME", dir_.path().c_str()),
        xdg_("XDG_CONFIG_HOME", (dir_.path() + "/.config").c_str()),
        host_(Surroundings{
                  .window = window_,
                  .choose_save_path = [](const SaveOptions&, auto done) { done(std::nullopt); },
                  .choose_open_path = [](const SaveOptions&, auto done) { done(std::nullopt); },
                  .rebuild_tray_menu = [this] { log_.push_back("rebuild tray"); },
                  .open_uri = [this](const std::string& uri) { log_.push_back("open " + uri); },
                  .copy_text = [this](const std::string& text) { log_.push_back("copy " + text); },
              },
              "/usr/bin/lumaro") {
    host_.themes.init_theme_store();
  }

  // The declaration order matters, as members are built in it and destroyed in reverse. The
  // directory must exist before the variables that point into it, and both variables must be set
  // before host_ is built. window_ and log_ come before host_ because its callbacks refer to them.
  TempDir dir_;
  ScopedEnv home_, xdg_;
  FakeWindow window_;
  std::vector<std::string> log_;
  Host host_;
};

// Compares the whole list, so a missing, extra or repeated name fails. A new operation needs its
// name added here, in sorted place.
TEST_F(Assembly, EveryOperationIsRegisteredOnce) {
  EXPECT_EQ(host_.bridge.names(),
            (std::vector<std::string>{
                "backup_list", "backup_restore", "backup_take", "copy_shortcut_command_cmd",
                "db_batch", "db_execute", "db_open", "db_select", "dialog_open_file",
                "dialog_save_file", "event_listen", "file_read_text", "file_write_text",
                "get_autostart_cmd", "get_rendering_cmd", "get_shortcuts_cmd", "get_theme_cmd",
                "ics_build", "ics_parse", "monitor_get_current", "monitor_get_primary",
                "open_community_cmd", "recurrence_days", "set_shortcuts_cmd", "set_theme_cmd", "sync_cancel",
                "sync_discover", "sync_now", "sync_setup", "sync_status", "sync_stop",
                "toggle_autostart_cmd",
                "window_get_position", "window_get_scale_factor", "window_get_size", "window_hide",
                "window_set_position", "window_set_size", "window_start_drag"}));
}

TEST_F(Assembly, CommandsMatchByteForByteAndCheckTheirArguments) {
  // The toggle answers with the new state, and the second read confirms that it was kept. The log
  // then holds a single tray rebuild for these three autostart calls, followed by the opened
  // address.
  EXPECT_EQ(call(host_.bridge, "get_autostart_cmd", Json::object()).value, false);
  EXPECT_EQ(call(host_.bridge, "toggle_autostart_cmd", Json::object()).value, true);
  EXPECT_EQ(call(host_.bridge, "get_autostart_cmd", Json::object()).value, true);
  EXPECT_TRUE(call(host_.bridge, "open_community_cmd", Json::object()).value.is_null());
  EXPECT_EQ(log_,
            (std::vector<std::string>{"rebuild tray", "open " + std::string(community_address())}));

  // Near misses by case, by a dropped suffix, by a trailing space and by an extra letter. The
  // error must repeat the name unchanged, trailing space included.
  for (std::string_view name : {"SET_THEME_CMD", "Get_autostart_cmd", "set_theme", "get_autostart",
                                "open_community_cmd ", "toggle_autostart_cmdx", ""}) {
    const Answer a = call(host_.bridge, std::string(name), {{"theme", "DarkGreen"}});
    EXPECT_EQ(a.error, "unknown command: " + std::string(name));
  }
  // In turn: the argument missing, a number, null, and the right value under a key of the wrong
  // case. Only the start of the message is compared, so its ending may change freely.
  for (const Json& args : {Json::object(), Json{{"theme", 5}}, Json{{"theme", nullptr}},
                           Json{{"Theme", "DarkGreen"}}}) {
    const Answer a = call(host_.bridge, "set_theme_cmd", args);
    EXPECT_EQ(a.error.find("invalid argument `theme` for set_theme_cmd"), 0u) << args;
  }
  EXPECT_EQ(call(host_.bridge, "get_theme_cmd", Json::object()).value, "DeepGray")
      << "no handler ran for a near miss or a bad argument";
  // Still the two entries from above: had "toggle_autostart_cmdx" or "open_community_cmd " reached
  // a handler, the log would have grown.
  EXPECT_EQ(log_.size(), 2u);
}

}  // namespace
}  // namespace lumaro
