// The two global shortcuts, toggle and new task: their presets, the stored choice (a one-line
// file beside the theme file, which the host needs before the page loads), what each came to
// on this desktop, and the page's commands for them. Binding itself is a ShortcutBackend's:
// a key grab on X11, the desktop portal on Wayland.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "bridge/bridge.h"
#include "bridge/events.h"

namespace lumaro {

enum class ShortcutId { kToggle, kNewTask };
inline constexpr std::array<ShortcutId, 2> kShortcutIds = {ShortcutId::kToggle,
                                                           ShortcutId::kNewTask};

// "toggle", "new-task": the ids the portal and the page know them by.
std::string_view shortcut_name(ShortcutId id);
std::optional<ShortcutId> shortcut_from_name(std::string_view name);

// One choice of chords for the two shortcuts, written as people read them ("Ctrl+Alt+P").
struct ShortcutPreset {
  std::string_view id;
  std::string_view toggle;
  std::string_view new_task;

  std::string_view chord(ShortcutId shortcut) const {
    return shortcut == ShortcutId::kToggle ? toggle : new_task;
  }
};

// Ctrl+Alt with a letter is where desktops leave room for applications' own global keys; P
// (panel, plan) and N (new) are held by no common desktop or Chinese input method. The other
// presets add Super, or Shift, for desktops where a program has taken the first.
inline constexpr std::array<ShortcutPreset, 3> kShortcutPresets = {{
    {"ctrl-alt", "Ctrl+Alt+P", "Ctrl+Alt+N"},
    {"super-alt", "Super+Alt+P", "Super+Alt+N"},
    {"ctrl-shift-alt", "Ctrl+Shift+Alt+P", "Ctrl+Shift+Alt+N"},
}};
inline constexpr std::string_view kShortcutsOff = "off";
inline constexpr std::string_view kShortcutsFileName = "shortcuts.txt";

// The preset named `choice`, or none for "off" and for any other text.
const ShortcutPreset* find_shortcut_preset(std::string_view choice);

// True for a preset id or "off", byte for byte.
bool is_valid_shortcut_choice(std::string_view choice);

// The stored choice: the file's content, trimmed, when it is valid; otherwise the first preset.
std::string read_shortcut_choice(const std::string& path);

// A chord taken apart: modifier names and the key (a letter, lower case). An error for a chord
// that is not Ctrl/Alt/Shift/Super names joined by "+" and ending in one letter or digit.
struct ParsedChord {
  bool ctrl = false, alt = false, shift = false, super = false;
  char key = 0;
};
Result<ParsedChord> parse_chord(std::string_view chord);

// The chord in the shortcuts format the desktop portal takes ("CTRL+ALT+p").
std::string portal_trigger(std::string_view chord);

// What became of one shortcut.
enum class BindState {
  kOff,          // the user turned the shortcuts off
  kPending,      // asked for, no answer yet (the portal's dialog may be open)
  kBound,        // works; `trigger` says how
  kTaken,        // another program holds the chord
  kRefused,      // the user or the desktop declined
  kUnavailable,  // no way to bind it on this desktop: the user binds the command by hand
};
std::string_view bind_state_name(BindState state);

// A way of binding the shortcuts on this desktop.
class ShortcutBackend {
 public:
  // What the backend tells: a shortcut's new state, with the trigger it is bound to.
  using Report = std::function<void(ShortcutId, BindState, const std::string& trigger)>;

  virtual ~ShortcutBackend() = default;
  // "x11" or "portal".
  virtual std::string_view way() const = 0;
  // Binds the preset's chords in place of what was bound before; none unbinds both. States
  // arrive through the report given at construction, at once or later.
  virtual void bind(const ShortcutPreset* preset) = 0;
};

// How the command line reaches the program at `launch_path`: "lumaro" when the search path
// finds this very program under that name, otherwise the path itself.
std::string command_name_for(const std::string& launch_path);

class Shortcuts : public Facility {
 public:
  // `command_name` is how the command line reaches the program (command_name_for). `changed`
  // runs after every change of state (the tray menu is rebuilt from it); `copy_text` puts a
  // text on the clipboard.
  Shortcuts(const EventHub& events, std::string command_name, std::function<void()> changed,
            std::function<void(const std::string&)> copy_text)
      : events_(events),
        command_name_(std::move(command_name)),
        changed_(std::move(changed)),
        copy_text_(std::move(copy_text)) {}

  // Reads the stored choice from `directory` and binds it. REQUIRES: main thread, once
  void start(const std::string& directory, ShortcutBackend& backend);

  // The state as the page and the tray show it: the choice, the presets, each shortcut's
  // chord, state and command.
  Json state() const;
  const std::string& choice() const { return choice_; }
  // The command that does what the shortcut does ("lumaro --toggle").
  std::string command_for(ShortcutId shortcut) const;

  // Stores a valid choice, binds it and tells the page and the tray; anything else changes
  // nothing. The file is replaced whole; when it cannot be written the old choice stays in it,
  // and the new one holds until the program ends. REQUIRES: main thread
  void choose(std::string_view choice);

  // The backend's report.
  void report(ShortcutId shortcut, BindState state, const std::string& trigger);

  // Puts the command for `shortcut` on the clipboard.
  void copy_command(ShortcutId shortcut) const { copy_text_(command_for(shortcut)); }

  // Adds get_shortcuts_cmd, set_shortcuts_cmd (argument `choice`; the new state arrives as
  // "shortcuts-changed") and copy_shortcut_command_cmd (argument `shortcut`, "toggle" or
  // "new-task").
  void register_operations(Bridge& bridge) override;

 private:
  struct Entry {
    BindState state = BindState::kOff;
    std::string trigger;
  };
  // Makes `choice` the current one and asks the backend to bind it.
  void bind(std::string choice);
  void changed();

  const EventHub& events_;
  std::string command_name_;
  std::function<void()> changed_;
  std::function<void(const std::string&)> copy_text_;
  std::string path_;
  std::string choice_;
  ShortcutBackend* backend_ = nullptr;
  std::array<Entry, 2> entries_;
};

}  // namespace lumaro
