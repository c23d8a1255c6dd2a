/*
 * Turns login autostart on and off by creating or deleting one desktop entry file, and builds the
 * text of that file. No flag is kept in memory: reading the switch and flipping it both look at
 * the file system, through the same path function. The launch path given to the constructor
 * reaches the entry's Exec line only after quoting and escaping, so a path with spaces still
 * starts as a single argument.
 */
#include "desktop/autostart.h"

#include "base/posix_io.h"

#include <glib.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

namespace lumaro {
namespace {

bool needs_quotes(std::string_view arg) {
  return arg.empty() || arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string_view::npos;
}

// An unset or empty HOME falls through to the user database. The entry's strings point into `buf`,
// so the directory must be copied into the returned string before `buf` goes away. An empty result
// means that no home was found.
std::string home_directory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return home;
  std::vector<char> buf(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return {};
}

}  // namespace

// Two passes, and their order matters: backslashes added by the quoting must themselves be
// escaped. For example, /opt/My $App becomes "/opt/My \$App" after the first pass and "/opt/My
// \\$App" after the second.
std::string desktop_exec_argument(std::string_view arg) {
  // Exec quoting first: inside double quotes, `"`, "`", "$" and "\" take a backslash.
  std::string quoted;
  const bool quote = needs_quotes(arg);
  if (quote) quoted += '"';
  for (char c : arg) {
    if (c == '%') {
      quoted += "%%";  // a literal percent sign, not a field code
      continue;
    }
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    quoted += c;
  }
  if (quote) quoted += '"';
  // Then the escapes of a string value.
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

std::string autostart_entry_content(std::string_view entry_name, std::string_view launch_path) {
  const std::string name(entry_name);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" + name + "\n"
         "Comment=" + name + "startup script\n"
         "Exec=" + desktop_exec_argument(launch_path) + " \n"
         "StartupNotify=false\n"
         "Terminal=false";
}

Result<std::string> autostart_launch_path() {
  if (const char* appimage = std::getenv("APPIMAGE");
      appimage != nullptr && g_utf8_validate(appimage, -1, nullptr)) {
    return std::string(appimage);
  }
  char buf[PATH_MAX];
  // readlink writes no terminating NUL, so the length `n` has to travel with the buffer.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return Error{"cannot determine the running executable's path"};
  // Converted to text: invalid UTF-8 is replaced rather than kept.
  g_autofree char* text = g_utf8_make_valid(buf, n);
  return std::string(text);
}

std::optional<std::string> autostart_entry_path(std::string_view entry_name) {
  const std::string home = home_directory();
  if (home.empty()) return std::nullopt;
  return home + "/.config/autostart/" + std::string(entry_name) + ".desktop";
}

bool Autostart::read_autostart() const {
  const auto path = autostart_entry_path(entry_name_);
  // lstat does not follow links, so a dangling symbolic link counts as on, and unlink in
  // flip_autostart removes that same link.
  struct stat st {};
  return path && lstat(path->c_str(), &st) == 0;
}

bool Autostart::flip_autostart() {
  // Ignoring every outcome on purpose: the state is read back from the file system below.
  if (const auto path = autostart_entry_path(entry_name_)) {
    if (read_autostart()) {
      unlink(path->c_str());
    } else {
      const std::string dir = path->substr(0, path->rfind('/'));
      mkdir(dir.c_str(), 0777);  // one level: its parent must exist already
      write_whole_file(*path, autostart_entry_content(entry_name_, launch_path_));
    }
  }
  // If the unlink or the write failed, this reports the state that really holds, not the one asked
  // for.
  const bool on = read_autostart();
  events_.emit("autostart-changed", on);
  if (rebuild_tray_menu_) rebuild_tray_menu_();
  return on;
}

void Autostart::register_operations(Bridge& bridge) {
  bridge.add("get_autostart_cmd",
             [this](const Json&, Reply& reply) { reply.resolve(read_autostart()); });
  bridge.add("toggle_autostart_cmd",
             [this](const Json&, Reply& reply) { reply.resolve(flip_autostart()); });
}

}  // namespace lumaro
