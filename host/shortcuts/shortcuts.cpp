/*
 * Keeps the user's choice of chords, has a backend bind it, and passes the outcome on to the page
 * and the tray. A choice comes from the stored file in start() or from the page through choose();
 * both end in bind(), which resets the entries and calls the backend. The backend answers through
 * report(), and each report sends out the whole state again. start() must run before a choice can
 * take effect, since it sets the path and the backend. The free functions translate between names,
 * presets, chords and the portal's notation.
 */
#include "shortcuts/shortcuts.h"

#include <glib.h>

#include <cctype>
#include <climits>
#include <cstdlib>

#include "base/utf8.h"
#include "storage/files.h"

namespace lumaro {
namespace {

// Falls back to the path as given when it cannot be resolved, so a comparison then goes by the
// text.
std::string real_path(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? resolved : path;
}

}  // namespace

// These names also form the command line options in command_for() and the ids in the JSON state,
// so changing one changes all of these.
std::string_view shortcut_name(ShortcutId id) {
  return id == ShortcutId::kToggle ? "toggle" : "new-task";
}

std::optional<ShortcutId> shortcut_from_name(std::string_view name) {
  for (ShortcutId id : kShortcutIds) {
    if (shortcut_name(id) == name) return id;
  }
  return std::nullopt;
}

// The result points into a constant array, so a backend may keep it for as long as the program
// runs.
const ShortcutPreset* find_shortcut_preset(std::string_view choice) {
  for (const auto& preset : kShortcutPresets) {
    if (preset.id == choice) return &preset;
  }
  return nullptr;
}

bool is_valid_shortcut_choice(std::string_view choice) {
  return choice == kShortcutsOff || find_shortcut_preset(choice) != nullptr;
}

std::string read_shortcut_choice(const std::string& path) {
  g_autofree char* data = nullptr;
  gsize size = 0;
  // The bytes are checked as UTF-8 before they are trimmed as text. A missing, malformed or
  // unknown choice ends at the first preset, "ctrl-alt".
  if (g_file_get_contents(path.c_str(), &data, &size, nullptr) &&
      g_utf8_validate_len(data, size, nullptr)) {
    const auto choice = trim_unicode_white_space({data, size});
    if (is_valid_shortcut_choice(choice)) return std::string(choice);
  }
  return std::string(kShortcutPresets[0].id);
}

// Takes one part off the front each round. "Ctrl+Alt+P" sets ctrl, then alt, and the last part,
// without a "+" after it, becomes the key 'p'. "Ctrl+" leaves an empty last part and is an error,
// as is "ctrl+P", because modifier names are matched with their case.
Result<ParsedChord> parse_chord(std::string_view chord) {
  ParsedChord out;
  const Error bad{"not a chord: " + std::string(chord)};
  for (;;) {
    const auto plus = chord.find('+');
    const std::string_view part = chord.substr(0, plus);
    if (plus == std::string_view::npos) {
      if (part.size() != 1 || !std::isalnum(static_cast<unsigned char>(part[0]))) return bad;
      out.key = static_cast<char>(std::tolower(static_cast<unsigned char>(part[0])));
      return out;
    }
    if (part == "Ctrl") {
      out.ctrl = true;
    } else if (part == "Alt") {
      out.alt = true;
    } else if (part == "Shift") {
      out.shift = true;
    } else if (part == "Super") {
      out.super = true;
    } else {
      return bad;
    }
    chord.remove_prefix(plus + 1);
  }
}

// The order of modifiers is fixed here and does not follow the chord: "Super+Alt+P" becomes
// "ALT+LOGO+p". A chord that does not parse gives an empty string.
std::string portal_trigger(std::string_view chord) {
  auto parsed = parse_chord(chord);
  if (!parsed) return {};
  std::string out;
  if (parsed->ctrl) out += "CTRL+";
  if (parsed->alt) out += "ALT+";
  if (parsed->shift) out += "SHIFT+";
  if (parsed->super) out += "LOGO+";
  return out + parsed->key;
}

std::string_view bind_state_name(BindState state) {
  switch (state) {
    case BindState::kOff:
      return "off";
    case BindState::kPending:
      return "pending";
    case BindState::kBound:
      return "bound";
    case BindState::kTaken:
      return "taken";
    case BindState::kRefused:
      return "refused";
    case BindState::kUnavailable:
      return "unavailable";
  }
  // Reached only by a value outside the enum; the switch has no default, so compilers can warn
  // about a state added without a name.
  return "unavailable";
}

std::string command_name_for(const std::string& launch_path) {
  g_autofree char* found = g_find_program_in_path("lumaro");
  // Both sides are resolved, so a symbolic link on the search path that leads to this program
  // counts as a match.
  if (found != nullptr && real_path(found) == real_path(launch_path)) return "lumaro";
  if (launch_path.find_first_of(" \t'\"\\$`") == std::string::npos) return launch_path;
  // The command is meant for a shell: "/opt/my apps/lumaro" becomes "'/opt/my apps/lumaro'".
  g_autofree char* quoted = g_shell_quote(launch_path.c_str());
  return quoted;
}

std::string Shortcuts::command_for(ShortcutId shortcut) const {
  return command_name_ + " --" + std::string(shortcut_name(shortcut));
}

void Shortcuts::start(const std::string& directory, ShortcutBackend& backend) {
  path_ = directory + "/" + std::string(kShortcutsFileName);
  // Must be set before bind(), which uses it unchecked. Only the pointer is kept, so the backend
  // has to outlive its use here.
  backend_ = &backend;
  bind(read_shortcut_choice(path_));
}

void Shortcuts::bind(std::string choice) {
  choice_ = std::move(choice);
  const ShortcutPreset* preset = find_shortcut_preset(choice_);
  // Reset before the backend is called, because a backend may report from inside bind(); resetting
  // afterwards would wipe those results.
  for (auto& entry : entries_) {
    entry = {preset != nullptr ? BindState::kPending : BindState::kOff, {}};
  }
  backend_->bind(preset);
}

void Shortcuts::choose(std::string_view choice) {
  if (!is_valid_shortcut_choice(choice) || backend_ == nullptr) return;
  // Ignoring errors on purpose: the choice holds for this run either way, and the file is
  // replaced whole, so a failed write leaves the old choice in it.
  (void)write_file_atomically(path_, choice);
  bind(std::string(choice));
  changed();
}

void Shortcuts::report(ShortcutId shortcut, BindState state, const std::string& trigger) {
  entries_[static_cast<size_t>(shortcut)] = {state, trigger};
  changed();
}

void Shortcuts::changed() {
  events_.emit("shortcuts-changed", state());
  if (changed_) changed_();
}

Json Shortcuts::state() const {
  const ShortcutPreset* preset = find_shortcut_preset(choice_);
  Json presets = Json::array();
  for (const auto& p : kShortcutPresets) {
    presets.push_back({{"id", p.id}, {"toggle", p.toggle}, {"newTask", p.new_task}});
  }
  Json shortcuts = Json::array();
  for (ShortcutId id : kShortcutIds) {
    const Entry& entry = entries_[static_cast<size_t>(id)];
    // With "off" there is no preset, so `keys` is null, while `command` is still given for binding
    // by hand.
    shortcuts.push_back({{"id", shortcut_name(id)},
                         {"keys", preset != nullptr ? Json(preset->chord(id)) : Json(nullptr)},
                         {"state", bind_state_name(entry.state)},
                         {"trigger", entry.trigger},
                         {"command", command_for(id)}});
  }
  return {{"choice", choice_},
          {"way", backend_ != nullptr ? Json(backend_->way()) : Json(nullptr)},
          {"presets", presets},
          {"shortcuts", shortcuts}};
}

void Shortcuts::register_operations(Bridge& bridge) {
  bridge.add("get_shortcuts_cmd", [this](const Json&, Reply& reply) { reply.resolve(state()); });
  bridge.add("set_shortcuts_cmd", [this](const Json& args, Reply& reply) {
    auto choice = text_arg(args, "choice", "set_shortcuts_cmd");
    if (!choice) return reply.reject(choice.error());
    // Checked here as well because choose() ignores an unknown choice silently, and the page
    // should get an error.
    if (!is_valid_shortcut_choice(*choice)) {
      return reply.reject("set_shortcuts_cmd: unknown choice " + *choice);
    }
    // The "shortcuts-changed" events sent during this call go out before the reply is resolved.
    choose(*choice);
    reply.resolve(nullptr);
  });
  bridge.add("copy_shortcut_command_cmd", [this](const Json& args, Reply& reply) {
    auto name = text_arg(args, "shortcut", "copy_shortcut_command_cmd");
    if (!name) return reply.reject(name.error());
    const auto id = shortcut_from_name(*name);
    if (!id) return reply.reject("copy_shortcut_command_cmd: unknown shortcut " + *name);
    copy_command(*id);
    reply.resolve(command_for(*id));
  });
}

}  // namespace lumaro
