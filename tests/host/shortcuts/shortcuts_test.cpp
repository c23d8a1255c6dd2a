// The global shortcuts' model: presets and chords, the stored choice, and what the page and the
// tray are told, with a fake in place of the key grab or the portal.
#include "shortcuts/shortcuts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace lumaro {
namespace {

using testing::call;
using testing::TempDir;

TEST(ShortcutChords, PresetsParseAndSpeakThePortalsFormat) {
  // Every offered preset must parse for each shortcut id, so a preset added later with a malformed
  // chord fails here.
  for (const auto& preset : kShortcutPresets) {
    for (ShortcutId id : kShortcutIds) {
      EXPECT_TRUE(parse_chord(preset.chord(id)).ok()) << preset.chord(id);
    }
  }
  // The trigger has a fixed modifier order whatever order the chord was written in:
  // Ctrl+Shift+Alt+P comes out as CTRL+ALT+SHIFT+p. Super is called LOGO, letters become lower
  // case and digits stay as they are.
  const struct {
    const char* chord;
    const char* trigger;
  } cases[] = {
      {"Ctrl+Alt+P", "CTRL+ALT+p"},
      {"Super+Alt+N", "ALT+LOGO+n"},
      {"Ctrl+Shift+Alt+P", "CTRL+ALT+SHIFT+p"},
      {"Alt+7", "ALT+7"},
  };
  for (const auto& c : cases) EXPECT_EQ(portal_trigger(c.chord), c.trigger) << c.chord;
  // A chord needs its modifiers first and exactly one letter or digit last, so a trailing plus,
  // two letters, a named key such as Space and the unknown modifier Meta are all refused.
  for (const char* bad :
       {"", "P+Ctrl", "Ctrl+", "Ctrl+Alt+PP", "Meta+P", "Ctrl+Alt+Space", "Ctrl++"}) {
    EXPECT_FALSE(parse_chord(bad).ok()) << bad;
  }
}

TEST(ShortcutChoice, ReadFromItsFileWithTheFirstPresetAsDefault) {
  TempDir dir;
  const std::string path = dir.path() + "/shortcuts.txt";
  EXPECT_EQ(read_shortcut_choice(path), "ctrl-alt") << "no file yet";
  // Blanks and a newline around a known choice are ignored, but the match is case-sensitive: "Off"
  // is not "off" and falls back to the first preset, as an empty file and invalid UTF-8 do.
  const struct {
    const char* content;
    const char* choice;
  } cases[] = {
      {"off", "off"},
      {"super-alt\n", "super-alt"},
      {" ctrl-shift-alt ", "ctrl-shift-alt"},
      {"Off", "ctrl-alt"},
      {"", "ctrl-alt"},
      {"ctrl-alt\nmore", "ctrl-alt"},
      {"\xff", "ctrl-alt"},
  };
  for (const auto& c : cases) {
    // The length -1 makes GLib measure the content up to its NUL. Each case replaces the whole
    // file, so nothing carries over from the one before.
    ASSERT_TRUE(g_file_set_contents(path.c_str(), c.content, -1, nullptr));
    EXPECT_EQ(read_shortcut_choice(path), c.choice) << c.content;
  }
}

// Binds at once, as the key grab does; `taken` chords are reported as held by another program.
struct FakeKeys : ShortcutBackend {
  // Not owned, and null until the test sets it. It must point at the model before start() runs,
  // because bind() reports through it without a check.
  Shortcuts* shortcuts = nullptr;
  std::vector<std::string> taken;
  std::vector<std::string> bound;
  std::string_view way() const override { return "fake"; }
  void bind(const ShortcutPreset* preset) override {
    // A null preset means the shortcuts are off. It is logged as "nothing", so tests can tell an
    // explicit unbinding from bind() not being called.
    bound.push_back(preset != nullptr ? std::string(preset->id) : "nothing");
    for (ShortcutId id : kShortcutIds) {
      if (preset == nullptr) {
        shortcuts->report(id, BindState::kOff, {});
        continue;
      }
      const std::string chord(preset->chord(id));
      const bool held = std::find(taken.begin(), taken.end(), chord) != taken.end();
      shortcuts->report(id, held ? BindState::kTaken : BindState::kBound, held ? "" : chord);
    }
  }
};

class ShortcutsTest : public ::testing::Test {
 protected:
  ShortcutsTest() {
    events_.set_delivery([this](const Json& m) { events_seen_.push_back(m["payload"]); });
    events_.subscribe("shortcuts-changed");
    // The constructor body runs once all members exist, so the fake can be linked here although
    // keys_ is declared after shortcuts_.
    keys_.shortcuts = &shortcuts_;
    shortcuts_.register_operations(bridge_);
  }
  std::string file() const { return dir_.path() + "/shortcuts.txt"; }

  TempDir dir_;
  EventHub events_;
  std::vector<Json> events_seen_;
  int tray_rebuilds_ = 0;
  std::vector<std::string> copied_;
  // Both callbacks write to members declared above this one, which are therefore built before
  // shortcuts_ and destroyed after it.
  Shortcuts shortcuts_{events_, "lumaro", [this] { ++tray_rebuilds_; },
                       [this](const std::string& text) { copied_.push_back(text); }};
  FakeKeys keys_;
  Bridge bridge_;
};

TEST_F(ShortcutsTest, StartsFromTheStoredChoiceAndTellsWhatBecameOfEachChord) {
  keys_.taken = {"Ctrl+Alt+P"};
  shortcuts_.start(dir_.path(), keys_);
  const Json state = call(bridge_, "get_shortcuts_cmd", Json::object()).value;
  EXPECT_EQ(state["choice"], "ctrl-alt");
  EXPECT_EQ(state["way"], "fake");
  EXPECT_EQ(state["presets"].size(), kShortcutPresets.size());
  EXPECT_EQ(state["shortcuts"], Json::parse(R"([
    {"id":"toggle","keys":"Ctrl+Alt+P","state":"taken","trigger":"","command":"lumaro --toggle"},
    {"id":"new-task","keys":"Ctrl+Alt+N","state":"bound","trigger":"Ctrl+Alt+N","command":"lumaro --new-task"}])"));
  EXPECT_EQ(events_seen_.back(), state) << "the page hears every change";
  // One start gives two rebuilds: the backend reports toggle and new-task separately, and each
  // report changes a state.
  EXPECT_EQ(tray_rebuilds_, 2);
}

TEST_F(ShortcutsTest, AChoiceIsStoredBoundAndSurvivesARestart) {
  shortcuts_.start(dir_.path(), keys_);
  EXPECT_TRUE(call(bridge_, "set_shortcuts_cmd", {{"choice", "off"}}).ok);
  // The first entry comes from start(), which found no file and used the default; the second is
  // the null preset passed for "off".
  EXPECT_EQ(keys_.bound, (std::vector<std::string>{"ctrl-alt", "nothing"}));
  g_autofree char* stored = nullptr;
  ASSERT_TRUE(g_file_get_contents(file().c_str(), &stored, nullptr, nullptr));
  EXPECT_STREQ(stored, "off");
  EXPECT_EQ(events_seen_.back()["shortcuts"][0]["state"], "off");
  EXPECT_TRUE(events_seen_.back()["shortcuts"][0]["keys"].is_null());

  for (const Json& args : {Json{{"choice", "Off"}}, Json{{"choice", "../theme"}}, Json::object()}) {
    EXPECT_FALSE(call(bridge_, "set_shortcuts_cmd", args).ok) << args;
  }
  EXPECT_EQ(keys_.bound.size(), 2u) << "a refused choice binds nothing";

  // The next run reads the choice back.
  Shortcuts again{events_, "lumaro", nullptr, nullptr};
  FakeKeys keys;
  keys.shortcuts = &again;
  again.start(dir_.path(), keys);
  EXPECT_EQ(again.choice(), "off");
  EXPECT_EQ(keys.bound, std::vector<std::string>{"nothing"});
}

TEST_F(ShortcutsTest, TheCommandsToBindByHandAreCopiedAsShown) {
  shortcuts_.start(dir_.path(), keys_);
  EXPECT_EQ(call(bridge_, "copy_shortcut_command_cmd", {{"shortcut", "new-task"}}).value,
            "lumaro --new-task");
  // The argument is looked up as a shortcut id and is not taken as a command, so unknown text is
  // refused, and copied_ still holds a single entry below.
  EXPECT_FALSE(call(bridge_, "copy_shortcut_command_cmd", {{"shortcut", "rm -rf"}}).ok);
  EXPECT_EQ(copied_, std::vector<std::string>{"lumaro --new-task"});

  TempDir bin;
  const std::string path = bin.path() + "/my lumaro";
  // The space in the name is why the quotes matter: pasted without them, a shell would split the
  // path into two words.
  EXPECT_EQ(command_name_for(path), "'" + path + "'") << "not on the search path: quoted in full";
}

}  // namespace
}  // namespace lumaro
