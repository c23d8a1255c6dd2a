/*
 * Checks how the program is set to start with the desktop session: the text of the autostart
 * entry, the escaping of its Exec path, the choice of the path to launch, and the switch that
 * creates or removes the file. The free functions are tested directly, while the fixture gives
 * Autostart a temporary HOME, an event hub and a rebuild callback. Event and rebuild write to one
 * log, so their order is checked too. The file on disk is the state: autostart is on when
 * something exists at the entry's path.
 */
#include "desktop/autostart.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace lumaro {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// The text is compared byte for byte: no space stands between the name and "startup", one space
// ends the Exec line, and no newline follows Terminal=false.
TEST(AutostartEntry, TheEightLinesExactly) {
  EXPECT_EQ(autostart_entry_content("Tirvel", "/usr/bin/lumaro"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=Tirvel\n"
            "Comment=Tirvelstartup script\n"
            "Exec=/usr/bin/lumaro \n"
            "StartupNotify=false\n"
            "Terminal=false");
}

// Two escapes apply in turn. A double quote in the path first gets a backslash inside the quoted
// argument, then the entry value doubles that backslash. A percent sign is doubled too, but needs
// no quotes.
TEST(AutostartEntry, ExecQuotesReservedCharacters) {
  struct {
    const char* path;
    const char* exec;
  } cases[] = {
      {"/usr/bin/lumaro", "/usr/bin/lumaro"},
      {"/opt/My Apps/lumaro", "\"/opt/My Apps/lumaro\""},
      {"/home/用户/应用/lumaro", "/home/用户/应用/lumaro"},
      {"/home/用户/我的 应用/lumaro", "\"/home/用户/我的 应用/lumaro\""},
      {"/opt/a\"b/lumaro", "\"/opt/a\\\\\"b/lumaro\""},     // \" then the value's \\ escape
      {"/opt/$HOME/lumaro", "\"/opt/\\\\$HOME/lumaro\""},
      {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""},  // \\ quoted, each \ doubled again
      {"/opt/100%/lumaro", "/opt/100%%/lumaro"},
      {"/opt/x'y;z/lumaro", "\"/opt/x'y;z/lumaro\""},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_argument(c.path), c.exec) << c.path;
}

TEST(AutostartEntry, LaunchPathPrefersAValidAppImage) {
  {
    ScopedEnv appimage("APPIMAGE", "/home/u/Apps/Lumaro.AppImage");
    EXPECT_EQ(autostart_launch_path().value(), "/home/u/Apps/Lumaro.AppImage");
  }
  // An unset variable and a value with the invalid UTF-8 byte 0xff both lead to the running
  // executable, here the test program.
  for (const char* value : {static_cast<const char*>(nullptr), "/bad/\xff.AppImage"}) {
    ScopedEnv appimage("APPIMAGE", value);
    const auto path = autostart_launch_path();
    ASSERT_TRUE(path.ok());
    EXPECT_NE(path->find("host_tests"), std::string::npos) << "the running executable: " << *path;
  }
}

class AutostartFlip : public ::testing::Test {
 protected:
  // XDG_CONFIG_HOME points elsewhere to show that it has no effect on the entry's path.
  AutostartFlip() : home_env_("HOME", home_.path().c_str()), xdg_("XDG_CONFIG_HOME", "/ignored/xdg") {
    events_.set_delivery([this](const Json& m) { log_.push_back("event " + m["payload"].dump()); });
    events_.subscribe("autostart-changed");
  }
  std::string entry() const { return home_.path() + "/.config/autostart/Tirvel.desktop"; }

  TempDir home_;
  ScopedEnv home_env_, xdg_;
  EventHub events_;
  std::vector<std::string> log_;
  // The callback reads the state afresh, so "rebuild on" proves that the entry was in place before
  // the rebuild ran.
  Autostart autostart_{"Tirvel", "/opt/My Apps/lumaro", events_, [this] {
                         log_.push_back(std::string("rebuild ") + (autostart_.read_autostart() ? "on" : "off"));
                       }};
};

TEST_F(AutostartFlip, OnWritesTheEntryOffRemovesIt) {
  ASSERT_EQ(mkdir((home_.path() + "/.config").c_str(), 0755), 0);
  EXPECT_FALSE(autostart_.read_autostart());
  EXPECT_TRUE(autostart_.flip_autostart());
  g_autofree char* data = nullptr;
  gsize size = 0;
  ASSERT_TRUE(g_file_get_contents(entry().c_str(), &data, &size, nullptr));
  EXPECT_EQ(std::string(data, size), autostart_entry_content("Tirvel", "/opt/My Apps/lumaro"));
  EXPECT_EQ(log_, (std::vector<std::string>{"event true", "rebuild on"}));

  log_.clear();
  EXPECT_FALSE(autostart_.flip_autostart());
  EXPECT_FALSE(g_file_test(entry().c_str(), G_FILE_TEST_EXISTS));
  EXPECT_EQ(log_, (std::vector<std::string>{"event false", "rebuild off"}));
}

TEST_F(AutostartFlip, AnythingAtTheEntryCountsAsOn) {
  ASSERT_EQ(g_mkdir_with_parents((home_.path() + "/.config/autostart").c_str(), 0755), 0);
  ASSERT_TRUE(g_file_set_contents(entry().c_str(), "not even a desktop entry", -1, nullptr));
  EXPECT_TRUE(autostart_.read_autostart());
  EXPECT_FALSE(autostart_.flip_autostart());
  EXPECT_FALSE(g_file_test(entry().c_str(), G_FILE_TEST_EXISTS));
}

TEST_F(AutostartFlip, WithoutDotConfigSwitchingOnFailsSilently) {
  // The flip returns the state in force afterwards, not the one asked for, so a failed switch to
  // on gives false.
  EXPECT_FALSE(autostart_.flip_autostart());
  EXPECT_FALSE(g_file_test((home_.path() + "/.config").c_str(), G_FILE_TEST_EXISTS))
      << "only the autostart directory itself may be created";
  EXPECT_EQ(log_, (std::vector<std::string>{"event false", "rebuild off"}));
}

TEST(AutostartPath, HomeComesFirstThenTheUserDatabase) {
  {
    ScopedEnv home("HOME", "/home/u");
    ScopedEnv xdg("XDG_CONFIG_HOME", "/elsewhere");
    EXPECT_EQ(autostart_entry_path("Tirvel"), "/home/u/.config/autostart/Tirvel.desktop");
  }
  ScopedEnv home("HOME", "");
  EXPECT_EQ(autostart_entry_path("Tirvel"),
            std::string(getpwuid(getuid())->pw_dir) + "/.config/autostart/Tirvel.desktop");
}

}  // namespace
}  // namespace lumaro
