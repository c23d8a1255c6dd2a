/*
 * Checks that the chosen theme is kept in a text file and announced when it is applied. Reading
 * the file accepts a known name with white space around it and gives DeepGray for other content.
 * The fixture puts the file below a temporary XDG_CONFIG_HOME and logs both the event and the
 * rebuild callback, which shows their order. The tests call init_theme_store before they use a
 * store; it sends the event but does not call the rebuild.
 */
#include "desktop/theme_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace lumaro {
namespace {

using testing::call;
using testing::ScopedEnv;
using testing::TempDir;

TEST(ThemeNames, ValidOnlyByteForByte) {
  for (auto name : kThemeNames) EXPECT_TRUE(is_valid_theme(name)) << name;
  // Near misses in case, spacing and length are refused. Trimming is left to the file reader, so a
  // trailing newline fails here.
  for (const char* name : {"deepgray", "DEEPGRAY", "Deep Gray", "DeepGray ", "", "WarmSand\n",
                           "Warm", "DeepGrayX"}) {
    EXPECT_FALSE(is_valid_theme(name)) << name;
  }
}

// White space is stripped at the two ends, and the rest must be an exact name. U+FEFF and U+200B
// lack the Unicode White_Space property, so they stay and spoil the match.
TEST(ReadStoredTheme, TrimsUnicodeWhiteSpaceAndElseFallsBackToDeepGray) {
  TempDir dir;
  const std::string path = dir.path() + "/theme.txt";
  struct {
    const char* name;
    std::string content;
    const char* expected;
  } cases[] = {
      {"exact", "WarmSand", "WarmSand"},
      {"spaces and a line break", "  FrostWhite\n", "FrostWhite"},
      {"CRLF", "DarkGreen\r\n", "DarkGreen"},
      {"tabs, no-break and ideographic spaces", "\t\u00a0\u3000DarkGreen\u2028\u205f", "DarkGreen"},
      {"lower case", "frostwhite", "DeepGray"},
      {"space inside", "Frost White", "DeepGray"},
      {"a second line", "WarmSand\nmore", "DeepGray"},
      {"a byte-order mark is not white space", "\xef\xbb\xbfWarmSand", "DeepGray"},
      {"not UTF-8", "WarmSand\xff", "DeepGray"},
      {"empty", "", "DeepGray"},
      {"zero-width space is not white space", "\u200bWarmSand", "DeepGray"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(g_file_set_contents(path.c_str(), c.content.data(), static_cast<gssize>(c.content.size()), nullptr));
    EXPECT_EQ(read_stored_theme(path), c.expected) << c.name;
  }
  EXPECT_EQ(read_stored_theme(dir.path() + "/missing.txt"), "DeepGray");
  EXPECT_EQ(read_stored_theme(dir.path()), "DeepGray") << "a directory cannot be read as a file";
}

class ThemeStoreTest : public ::testing::Test {
 protected:
  ThemeStoreTest() : xdg_("XDG_CONFIG_HOME", dir_.path().c_str()) {
    events_.set_delivery([this](const Json& m) { log_.push_back("event " + m["payload"].get<std::string>()); });
    events_.subscribe("theme-changed");
  }
  std::string file() const { return dir_.path() + "/app.lumaro.desktop/theme.txt"; }
  std::string content() const {
    g_autofree char* data = nullptr;
    gsize size = 0;
    if (!g_file_get_contents(file().c_str(), &data, &size, nullptr)) return "<missing>";
    return std::string(data, size);
  }

  TempDir dir_;
  ScopedEnv xdg_;
  EventHub events_;
  std::vector<std::string> log_;
  // The callback reads the file rather than asking the store, so its log line shows what was on
  // disk when the rebuild ran.
  ThemeStore store_{events_, [this] { log_.push_back("rebuild " + read_stored_theme(file())); }};
};

TEST_F(ThemeStoreTest, StartsFromTheFileAndAppliesEveryValidChange) {
  EXPECT_EQ(store_.init_theme_store(), "DeepGray");
  EXPECT_EQ(store_.theme_file().theme_file_path, file());
  EXPECT_EQ(content(), "<missing>") << "the file appears with the first change";
  EXPECT_EQ(log_, (std::vector<std::string>{"event DeepGray"}));

  Bridge bridge;
  store_.register_operations(bridge);
  EXPECT_EQ(call(bridge, "get_theme_cmd", Json::object()).value, "DeepGray");
  log_.clear();
  EXPECT_TRUE(call(bridge, "set_theme_cmd", {{"theme", "WarmSand"}}).value.is_null());
  EXPECT_EQ(content(), "WarmSand") << "exactly the name's bytes, no newline";
  EXPECT_EQ(log_, (std::vector<std::string>{"event WarmSand", "rebuild WarmSand"}));
  EXPECT_EQ(call(bridge, "get_theme_cmd", Json::object()).value, "WarmSand");

  log_.clear();
  // An invalid name is no error for the caller: the answer is ok with null, just as after a valid
  // change.
  for (const char* invalid : {"warmsand", ""}) {
    const Answer a = call(bridge, "set_theme_cmd", {{"theme", invalid}});
    EXPECT_TRUE(a.ok && a.value.is_null()) << invalid;
  }
  EXPECT_TRUE(log_.empty()) << "an invalid name changes nothing";
  EXPECT_EQ(content(), "WarmSand");

  store_.apply_theme("WarmSand");
  EXPECT_EQ(log_, (std::vector<std::string>{"event WarmSand", "rebuild WarmSand"}))
      << "the current theme is applied again all the same";
}

TEST_F(ThemeStoreTest, AFailedWriteStillRethemesAndTheTrayFollowsTheFile) {
  store_.init_theme_store();
  store_.apply_theme("DarkGreen");
  // The file's place taken by a directory: writing fails.
  ASSERT_EQ(std::remove(file().c_str()), 0);
  // A directory cannot be overwritten as a file, and reading it gives DeepGray. The event
  // therefore carries the new name while the rebuild reports the fallback.
  ASSERT_EQ(mkdir(file().c_str(), 0755), 0);
  log_.clear();
  store_.apply_theme("FrostWhite");
  EXPECT_EQ(log_, (std::vector<std::string>{"event FrostWhite", "rebuild DeepGray"}));
}

TEST(ThemeStoreStart, IgnoresARelativeXdgHomeAndSurvivesADirectoryItCannotMake) {
  // The XDG rules ignore a path that is not absolute, so the file's path is built from HOME and
  // .config instead.
  ScopedEnv xdg("XDG_CONFIG_HOME", "relative");
  ScopedEnv home("HOME", "/proc/no-such-home");  // cannot be created: writes will fail
  EventHub events;
  // No rebuild callback is needed here, since init_theme_store does not call it.
  ThemeStore store(events, nullptr);
  EXPECT_EQ(store.init_theme_store(), "DeepGray");
  EXPECT_EQ(store.theme_file().theme_file_path, "/proc/no-such-home/.config/app.lumaro.desktop/theme.txt");
}

}  // namespace
}  // namespace lumaro
