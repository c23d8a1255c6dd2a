// The host's facilities, assembled in one place: each registers its own operations on the one
// bridge. The program and the bridge fuzzer build the same Host; what needs a display or
// reaches outside the process is handed in, so that the fuzzer can hand in fakes.
#pragma once

#include <functional>
#include <string>

#include "bridge/bridge.h"
#include "bridge/events.h"
#include "desktop/autostart.h"
#include "desktop/community.h"
#include "desktop/theme_store.h"
#include "reminders/reminders.h"
#include "shortcuts/shortcuts.h"
#include "storage/backups.h"
#include "storage/database.h"
#include "storage/files.h"
#include "storage/icalendar.h"
#include "storage/recurrence.h"
#include "sync/sync.h"
#include "window/rendering.h"

namespace lumaro {

// The parts of the host that need a display or reach outside the process.
struct Surroundings {
  // window_* and monitor_* operations on the main window.
  Facility& window;
  // The save and open dialogs.
  ChoosePath choose_save_path;
  ChoosePath choose_open_path;
  // Rebuilds the tray menu from the stored theme and autostart state.
  std::function<void()> rebuild_tray_menu;
  // The browser launcher.
  OpenUri open_uri;
  // Puts a text on the clipboard.
  std::function<void(const std::string&)> copy_text;
  // Shows and focuses the main window (a reminder that is opened, or one that could not be
  // shown as a notification).
  std::function<void()> show_panel;
};

class Host {
 public:
  // Registers every operation, facility by facility: the database, the file dialogs, reads and
  // writes, iCalendar files, recurring tasks' days, backups, the page's window, events, the
  // application's commands (theme, autostart, community, global shortcuts), the rendering choice
  // and sync; reminders register none. `launch_path` is what the autostart entry starts.
  Host(Surroundings surroundings, const std::string& launch_path);
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  Bridge bridge;
  EventHub events;
  Databases databases;
  Files files;
  ICalendar icalendar;
  Recurrence recurrence;
  Backups backups;
  ThemeStore themes;
  Autostart autostart;
  Community community;
  Shortcuts shortcuts;
  // How the web view paints; the program sets it before the view exists.
  Rendering rendering;
  // Sync with the user's CalDAV server; the program starts it once the main loop runs.
  Sync sync{events};
  // Task reminders as notifications; the program starts them once the main loop runs.
  Reminders reminders;
};

}  // namespace lumaro
