// What a start of the program, or an action sent to its bus name, asks of the running
// instance: the command line (read with GOption) and the actions of org.freedesktop.Application.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace lumaro {

struct Command {
  enum class Kind {
    kActivate,  // no command: show and focus the panel
    kToggle,
    kShow,
    kHide,
    kNewTask,  // the panel on Today, with the new-task row open
    kAdd,      // `text` added to today, the panel left as it is
    kExport,
    kQuit,
    // Sync with a CalDAV server: each answers with an exit status, so the command line carries
    // them out itself or asks the running instance and waits (see sync_command.h).
    kSyncSetup,  // `text` the server address, `user`, `list` (may be empty)
    kSyncNow,
    kSyncStop,
  };
  Kind kind = Kind::kActivate;
  std::string text;
  std::string user;
  std::string list;

  bool is_sync() const {
    return kind == Kind::kSyncSetup || kind == Kind::kSyncNow || kind == Kind::kSyncStop;
  }

  Command() = default;
  Command(Kind k, std::string t = {}) : kind(k), text(std::move(t)) {}  // NOLINT: implicit by design

  bool operator==(const Command&) const = default;
};

// A command line read.
struct CommandLine {
  // What to print on standard output before exiting 0 instead of running (--help, --version).
  std::optional<std::string> print;
  Command command;
  // Started by the session bus for its name (--gapplication-service): the action that asked
  // for the start arrives on the bus.
  bool bus_activated = false;
};

// Reads `args` (program path first) as GOption does. An error, the text for standard error,
// for an unknown option, a missing argument, more than one command, a blank or non-UTF-8 --add
// text, --user or --list without --sync-setup (or --sync-setup without --user), or any argument
// that is not an option. The password of --sync-setup is never an argument: it is read from
// standard input.
Result<CommandLine> parse_command_line(const std::vector<std::string>& args);

// The command for an action of org.freedesktop.Application: "toggle", "show", "hide",
// "new-task", "add" (whose one parameter is the text), "export" and "quit". An error for an
// unknown name, a parameter where none is taken, or a missing or blank text.
Result<Command> command_for_action(std::string_view name, const std::optional<std::string>& text);

// True when nothing is left of `text` once it is trimmed as the page trims a task's title.
bool is_blank_title(std::string_view text);

}  // namespace lumaro
