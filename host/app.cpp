#include "app.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "assembly.h"
#include "main_window.h"
#include "save_dialog.h"
#include "single_instance.h"
#include "tray.h"
#include "window_ops.h"
#include "worker.h"

namespace lumaro {
namespace {

bool automation_requested() {
  const char* value = std::getenv("LUMARO_AUTOMATION");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

void show_main_window() {
  if (GtkWindow* window = main_window()) show_and_focus(window);
}

// A later start of the host asked to be seen: its arguments and directory change nothing.
void on_second_instance(const std::vector<std::string>&, const std::string&) { show_main_window(); }

// Hides the window when it is visible, otherwise shows and focuses it.
void toggle_main_window() {
  GtkWindow* window = main_window();
  if (window == nullptr) return;
  if (gtk_widget_get_visible(GTK_WIDGET(window))) {
    gtk_widget_hide(GTK_WIDGET(window));
  } else {
    show_and_focus(window);
  }
}

// Everything the host keeps for its life: the single-instance rule, the facilities that need
// a display, and the host's assembly, made once the rule has let this process run.
struct Application {
  SingleInstance single_instance;
  WindowOperations window;
  IconClickDebounce icon_clicks;
  Tray tray{tray_actions(), [this] {
              if (icon_clicks.accept()) toggle_main_window();
            }};
  std::optional<Host> host;

  // Reads the theme file and the autostart state afresh and replaces the tray's menu.
  void rebuild_tray_menu() {
    if (!tray.exists()) return;
    tray.replace_menu(read_stored_theme(host->themes.theme_file().theme_file_path),
                      host->autostart.read_autostart());
  }

  TrayActions tray_actions() {
    return {
        .toggle_main_window = toggle_main_window,
        .show_and_focus = show_main_window,
        .emit_export_requested = [this] { host->events.emit("export-requested", nullptr); },
        .flip_autostart = [this] { host->autostart.flip_autostart(); },
        .open_community_page = [this] { host->community.open_community_page(); },
        .exit = [] { gtk_main_quit(); },
        .apply_theme = [this](std::string_view name) { host->themes.apply_theme(name); },
    };
  }

  // The start-up hook, once the main loop runs and the main window exists: the theme store,
  // then the tray built from the stored theme, then the window's placement and hints.
  Status run_startup_hook() {
    const std::string theme = host->themes.init_theme_store();
    if (auto created = tray.create(theme, host->autostart.read_autostart()); !created) {
      return created;
    }
    setup_main_window();
    return ok_status();
  }
};

gboolean on_main_loop_ready(gpointer data) {
  auto* app = static_cast<Application*>(data);
  if (auto window = create_main_window(); !window) {
    fatal("setting up the application failed", window.error().c_str());
  }
  watch_main_window(main_window(), app->host->events);
  if (auto hook = app->run_startup_hook(); !hook) {
    fatal("setting up the application failed: error in the start-up hook", hook.error().c_str());
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

void fatal(const char* what, const char* detail) {
  std::fprintf(stderr, "lumaro: %s: %s\n", what, detail);
  std::fflush(stderr);
  std::abort();
}

int run_application(int argc, char** argv) {
  Application app;
  const std::vector<std::string> args(argv, argv + argc);

  // The single-instance rule comes first: a later start hands over and ends here, before the
  // toolkit, any window, tray icon or database.
  if (app.single_instance.init(args, on_second_instance) == SingleInstance::Outcome::kHandedOver) {
    return 0;
  }
  auto launch_path = autostart_launch_path();
  if (!launch_path) fatal("running the application failed", launch_path.error().c_str());
  app.host.emplace(
      Surroundings{
          .window = app.window,
          .choose_save_path = choose_save_path,
          .rebuild_tray_menu = [&app] { app.rebuild_tray_menu(); },
          .open_uri = open_with_xdg_open,
      },
      *launch_path);

  // The host reads no arguments, and the toolkit does not see them either.
  int gtk_argc = 1;
  char* gtk_argv_storage[] = {argv[0], nullptr};
  char** gtk_argv = gtk_argv_storage;
  g_autoptr(GError) error = nullptr;
  if (!gtk_init_with_args(&gtk_argc, &gtk_argv, nullptr, nullptr, nullptr, &error)) {
    fatal("the GTK back end could not be initialised",
          error != nullptr ? error->message : "no display");
  }

  const bool automation = automation_requested();
#ifdef NDEBUG
  const bool debug_build = false;
#else
  const bool debug_build = true;
#endif
  init_web_context(app.host->bridge, app.host->events, {automation, automation || debug_build});

  g_idle_add_full(G_PRIORITY_HIGH, on_main_loop_ready, &app, nullptr);
  gtk_main();
  stop_workers();
  return 0;
}

}  // namespace lumaro
