#include "app.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app_commands.h"
#include "bridge.h"
#include "database.h"
#include "events.h"
#include "files.h"
#include "main_window.h"
#include "save_dialog.h"
#include "single_instance.h"
#include "startup.h"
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
  AppCommandHandlers commands;
  StartupSteps startup;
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
  app.startup.setup_main_window = setup_main_window;

  // The single-instance rule initialises first: a later start hands over and ends here,
  // before the toolkit, any window, tray icon or database.
  if (app.single_instance.init(args, on_second_instance) ==
      SingleInstance::Outcome::kHandedOver) {
    return 0;
  }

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
