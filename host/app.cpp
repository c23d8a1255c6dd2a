#include "app.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app_commands.h"
#include "autostart.h"
#include "bridge.h"
#include "community.h"
#include "database.h"
#include "events.h"
#include "files.h"
#include "identity.h"
#include "main_window.h"
#include "save_dialog.h"
#include "single_instance.h"
#include "startup.h"
#include "theme_store.h"
#include "tray.h"
#include "window_ops.h"
#include "worker.h"

namespace lumaro {
namespace {

bool automation_requested() {
  const char* value = std::getenv("LUMARO_AUTOMATION");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

// A later start of the host asked to be seen: its arguments and directory change nothing.
void on_second_instance(const std::vector<std::string>&, const std::string&) {
  if (GtkWindow* window = find_window("main")) show_and_focus(window);
}

// Everything the host registers at assembly and keeps for its life.
struct Application {
  SingleInstance single_instance;
  Bridge bridge;
  EventHub events;
  Databases databases;
  WriteGrants write_grants;
  ThemeStore themes{events, [this] { rebuild_tray_menu(); }};
  std::optional<Autostart> autostart;
  IconClickDebounce icon_clicks;
  Tray tray{tray_actions(), [this](const TrayIconEvent& e) { handle_tray_icon_event(e); }};
  AppCommandHandlers commands;
  StartupSteps startup;

  // Reads the theme file and the autostart state afresh and replaces the tray's menu.
  void rebuild_tray_menu() {
    if (!tray.exists()) return;
    tray.replace_menu(read_stored_theme(themes.theme_file().theme_file_path),
                      autostart->read_autostart());
  }

  // Hides the window when it is visible, otherwise shows and focuses it.
  static void toggle_main_window() {
    GtkWindow* window = find_window("main");
    if (window == nullptr) return;
    if (gtk_widget_get_visible(GTK_WIDGET(window))) {
      gtk_widget_hide(GTK_WIDGET(window));
    } else {
      show_and_focus(window);
    }
  }

  void handle_tray_icon_event(const TrayIconEvent& event) {
    if (icon_clicks.accept(event)) toggle_main_window();
  }

  TrayActions tray_actions() {
    return {
        .toggle_main_window = toggle_main_window,
        .show_and_focus =
            [] {
              if (GtkWindow* window = find_window("main")) show_and_focus(window);
            },
        .emit_export_requested = [this] { events.emit("export-requested", nullptr); },
        .flip_autostart = [this] { autostart->flip_autostart(); },
        .open_community_page = open_community_page,
        .exit = [] { gtk_main_quit(); },
        .apply_theme = [this](std::string_view name) { themes.apply_theme(name); },
    };
  }
};

gboolean on_main_loop_ready(gpointer data) {
  auto* app = static_cast<Application*>(data);
  if (auto window = create_main_window(); !window) {
    fatal("setting up the application failed", window.error().c_str());
  }
  watch_main_window(find_window("main"), app->events);
  if (auto hook = run_startup_hook(app->startup); !hook) {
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

  // The page bridge's facilities: the database, then the dialog and the file system, then the
  // page's window and events. The page's calls reach these operations first, then the
  // application's own commands.
  app.databases.register_operations(app.bridge);
  register_dialog_operations(app.bridge, app.write_grants);
  register_file_operations(app.bridge, app.write_grants);
  register_window_operations(app.bridge);
  app.events.register_operations(app.bridge);
  app.bridge.set_fallback([&app](std::string_view name, const Json& call_args, Reply& reply) {
    return dispatch_app_command(app.commands, name, call_args, reply);
  });
  app.commands = {
      .set_theme = [&app](const std::string& theme) { return app.themes.set_theme_cmd(theme); },
      .get_autostart = [&app] { return Json(app.autostart->read_autostart()); },
      .open_community = [] {
        open_community_page();
        return Json(nullptr);
      },
      .toggle_autostart = [&app] { return Json(app.autostart->flip_autostart()); },
  };

  std::string initial_theme;
  app.startup = {
      .start_theme_store = [&] { initial_theme = app.themes.init_theme_store(); },
      .create_tray = [&] { return app.tray.create(initial_theme, app.autostart->read_autostart()); },
      .setup_main_window = setup_main_window,
  };

  // The single-instance rule initialises first: a later start hands over and ends here,
  // before the toolkit, any window, tray icon or database.
  if (app.single_instance.init(args, on_second_instance) ==
      SingleInstance::Outcome::kHandedOver) {
    return 0;
  }
  // The autostart facility: the login entry starts the host with no arguments.
  auto launch_path = autostart_launch_path();
  if (!launch_path) fatal("running the application failed", launch_path.error().c_str());
  app.autostart.emplace(std::string(kPackageName), *launch_path, app.events,
                        [&app] { app.rebuild_tray_menu(); });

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
  init_web_context(app.bridge, app.events, {automation, automation || debug_build});

  g_idle_add_full(G_PRIORITY_HIGH, on_main_loop_ready, &app, nullptr);
  gtk_main();
  stop_workers();
  return 0;
}

}  // namespace lumaro
