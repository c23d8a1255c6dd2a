#include "app/app.h"

#include <gtk/gtk.h>

#include <array>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/assembly.h"
#include "app/command_line.h"
#include "app/single_instance.h"
#include "app/sync_command.h"
#include "base/config_dir.h"
#include "base/worker.h"
#include "desktop/file_dialogs.h"
#include "desktop/tray.h"
#include "shortcuts/portal_shortcuts.h"
#include "shortcuts/x11_shortcuts.h"
#include "window/main_window.h"
#include "window/renderer_probe.h"
#include "window/web_view.h"
#include "window/window_ops.h"

namespace lumaro {
namespace {

bool automation_requested() {
  const char* value = std::getenv("LUMARO_AUTOMATION");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

// A held key repeats: each global shortcut acts once per this long.
constexpr int64_t kShortcutRepeatMs = 750;

void copy_to_clipboard(const std::string& text) {
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), -1);
}

// Everything the host keeps for its life: the single-instance rule, the facilities that need
// a display, the host's assembly, made once the rule has let this process run, and the web
// view and its window, made once the toolkit runs.
struct Application {
  SingleInstance single_instance;
  WindowOperations window;
  Debounce icon_clicks{kIconClickIntervalMs, Debounce::wall_clock_ms};
  Tray tray{tray_actions(), [this] {
              if (icon_clicks.accept()) toggle_panel();
            }};
  std::optional<Host> host;
  // Made after the toolkit starts; the view and the window within them once the main loop runs,
  // or earlier when automation asks for the view.
  std::optional<WebView> web_view;
  std::optional<MainWindow> panel;
  // Later starts' sync commands reach the host's sync through the single-instance bus.
  SyncBusObject sync_commands;
  // Commands from the bus, or from later starts, run on the main context.
  CommandHandler commands = [this](const Command& command) { carry_out(command); };
  // Commands that arrived before the window existed; they run once it does.
  std::vector<Command> waiting;
  // The global shortcuts' way on this desktop, made at start-up.
  std::unique_ptr<ShortcutBackend> shortcut_keys;
  std::array<Debounce, 2> shortcut_repeats{Debounce{kShortcutRepeatMs, Debounce::steady_clock_ms},
                                           Debounce{kShortcutRepeatMs, Debounce::steady_clock_ms}};

  // Makes the web view and its window, once, and starts loading the page. A window that is not
  // `visible` is realized but not shown; the page loads all the same. REQUIRES: web_view
  void open_panel(bool visible) {
    if (panel) return;
    GtkWidget* view = web_view->create();
    panel.emplace(view, host->rendering.choice().opaque_panel());
    web_view->load_page();
    panel->open(visible);
  }

  void show_panel() {
    if (panel) panel->show_and_focus();
  }

  // Hides the window when it is visible, otherwise shows and focuses it.
  void toggle_panel() {
    if (!panel) return;
    if (panel->visible()) {
      panel->hide();
    } else {
      panel->show_and_focus();
    }
  }

  // The file dialogs' parent: the main window, or none before it exists.
  GtkWindow* dialog_parent() const { return panel ? panel->window() : nullptr; }

  // A global shortcut was pressed. Toggle shows and focuses the panel, or hides it when it is
  // shown and focused, but only while a tray icon can bring it back.
  void on_shortcut(ShortcutId shortcut) {
    if (!shortcut_repeats[static_cast<size_t>(shortcut)].accept()) return;
    if (shortcut == ShortcutId::kNewTask) return carry_out(Command{Command::Kind::kNewTask});
    if (!panel) return;
    if (!panel->visible() || !panel->has_focus()) return panel->show_and_focus();
    tray.ask_shown([this](bool shown) {
      if (shown && panel) panel->hide();
    });
  }

  // A key grab on X11; on Wayland, where such a grab only fires while an X11 window has the
  // focus, the desktop portal.
  std::unique_ptr<ShortcutBackend> make_shortcut_keys() {
    auto report = [this](ShortcutId id, BindState state, const std::string& trigger) {
      host->shortcuts.report(id, state, trigger);
    };
    auto activated = [this](ShortcutId id) { on_shortcut(id); };
    if (g_strcmp0(g_getenv("XDG_SESSION_TYPE"), "wayland") == 0) {
      g_autoptr(GDBusConnection) bus =
          session_bus_address() ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr) : nullptr;
      return std::make_unique<PortalShortcuts>(bus, report, activated);
    }
    return std::make_unique<X11Shortcuts>(report, activated);
  }

  // Carries out a command of a later start or of the bus. REQUIRES: main thread
  void carry_out(const Command& command) {
    if (!panel) {
      waiting.push_back(command);
      return;
    }
    using K = Command::Kind;
    switch (command.kind) {
      case K::kActivate:
      case K::kShow:
        show_panel();
        break;
      case K::kToggle:
        toggle_panel();
        break;
      case K::kHide:
        panel->hide();
        break;
      case K::kNewTask:
        show_panel();
        host->events.emit_or_keep("new-task-requested", nullptr);
        break;
      case K::kAdd:
        host->events.emit_or_keep("add-task-requested", command.text);
        break;
      case K::kExport:
        show_panel();
        host->events.emit_or_keep("export-requested", nullptr);
        break;
      case K::kQuit:
        gtk_main_quit();
        break;
      case K::kSyncSetup:
      case K::kSyncNow:
      case K::kSyncStop:
        break;  // carried out by the command line itself, never handed over
    }
  }

  // Reads the theme file and the autostart state afresh and replaces the tray's menu.
  void rebuild_tray_menu() {
    if (!tray.exists()) return;
    tray.replace_menu(read_stored_theme(host->themes.theme_file().theme_file_path),
                      host->autostart.read_autostart(), host->shortcuts.state());
  }

  TrayActions tray_actions() {
    return {
        .toggle_main_window = [this] { toggle_panel(); },
        .show_and_focus = [this] { show_panel(); },
        .emit_export_requested = [this] { host->events.emit("export-requested", nullptr); },
        .emit_backups_requested = [this] { host->events.emit("backups-requested", nullptr); },
        .emit_sync_requested = [this] { host->events.emit("sync-requested", nullptr); },
        .flip_autostart = [this] { host->autostart.flip_autostart(); },
        .open_community_page = [this] { host->community.open_community_page(); },
        .exit = [] { gtk_main_quit(); },
        .apply_theme = [this](std::string_view name) { host->themes.apply_theme(name); },
        .choose_shortcuts = [this](std::string_view choice) { host->shortcuts.choose(choice); },
        .copy_shortcut_command = [this](ShortcutId id) { host->shortcuts.copy_command(id); },
    };
  }

  // The start-up hook, once the main loop runs and the main window exists: the theme store,
  // the global shortcuts (their choice lies beside the theme file), then the tray built from
  // the stored state, then the window's placement and hints.
  Status run_startup_hook() {
    const std::string theme = host->themes.init_theme_store();
    g_autofree char* directory =
        g_path_get_dirname(host->themes.theme_file().theme_file_path.c_str());
    shortcut_keys = make_shortcut_keys();
    host->shortcuts.start(directory, *shortcut_keys);
    if (auto created =
            tray.create(theme, host->autostart.read_autostart(), host->shortcuts.state());
        !created) {
      return created;
    }
    panel->set_up();
    return ok_status();
  }
};

// What the main loop starts with: the application, and the command line of this start.
struct Start {
  Application* app;
  CommandLine command_line;
};

gboolean on_main_loop_ready(gpointer data) {
  const auto* start = static_cast<const Start*>(data);
  Application* app = start->app;
  const CommandLine& line = start->command_line;
  using K = Command::Kind;
  // A start by the bus waits hidden for the action that asked for it; one that only adds a
  // task leaves the panel hidden.
  const bool visible = !line.bus_activated && line.command.kind != K::kAdd;
  app->open_panel(visible);
  app->window.watch(app->panel->window(), app->panel->view(), app->host->events);
  g_signal_connect_swapped(app->panel->window(), "map",
                           G_CALLBACK(+[](Sync* sync) { sync->panel_shown(); }), &app->host->sync);
  if (auto hook = app->run_startup_hook(); !hook) {
    fatal("setting up the application failed: error in the start-up hook", hook.error().c_str());
  }
  // This start's own command, now that it is the running instance: the panel it has just
  // shown stays shown (a toggle included); the page's part waits for the page.
  if (line.command.kind == K::kNewTask || line.command.kind == K::kAdd) {
    app->carry_out(line.command);
  }
  for (const Command& command : std::exchange(app->waiting, {})) app->carry_out(command);
  if (auto dir = app_config_dir()) {
    app->host->sync.start(*dir);
    app->host->reminders.start(*dir);
  } else {
    g_warning("sync and reminders do not start: %s", dir.error().c_str());
  }
  return G_SOURCE_REMOVE;
}

// The rendering choice: LUMARO_ACCELERATION when it is set, else what the probe found.
RenderingChoice choose_rendering_for_this_display(RendererProbe& probe) {
  auto forced = forced_acceleration(std::getenv("LUMARO_ACCELERATION"));
  if (!forced) {
    std::fprintf(stderr, "lumaro: %s; choosing by the GL renderer\n", forced.error().c_str());
  }
  const auto policy = forced ? *forced : std::nullopt;
  // A GL driver starts in well under a second; one that takes longer is not worth waiting for.
  const Result<std::string> probed =
      policy ? Result<std::string>(Error{"not asked"}) : probe.finish(3000);
  return choose_rendering(policy, std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), probed);
}

}  // namespace

void fatal(const char* what, const char* detail) {
  std::fprintf(stderr, "lumaro: %s: %s\n", what, detail);
  std::fflush(stderr);
  std::abort();
}

int run_application(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  const std::vector<std::string> args(argv, argv + argc);
  auto line = parse_command_line(args);
  if (!line) {
    std::fprintf(stderr, "%s\n", line.error().c_str());
    return 2;
  }
  if (line->print) {
    std::fputs(line->print->c_str(), stdout);
    return 0;
  }
  if (line->command.is_sync()) return run_sync_command(line->command, stdin);

  // Before any thread exists (the bus makes some): the child that asks which GL renderer
  // this display has. A start that hands over ends it unread.
  RendererProbe renderer_probe = RendererProbe::start();

  Application app;
  // The single-instance rule comes first: a later start hands its command line over and ends
  // here, before the toolkit, any window, tray icon or database. The running instance reads
  // it as this process did; with no command, it shows its panel.
  const auto outcome = app.single_instance.init(
      args,
      [&app](const std::vector<std::string>& received, const std::string&) {
        auto other = parse_command_line(received);
        app.carry_out(other && !other->print ? other->command : Command{});
      },
      &app.commands);
  if (outcome == SingleInstance::Outcome::kHandedOver) return 0;
  // Nothing runs to hide or to quit.
  if (line->command.kind == Command::Kind::kHide || line->command.kind == Command::Kind::kQuit) {
    return 0;
  }
  auto launch_path = autostart_launch_path();
  if (!launch_path) fatal("running the application failed", launch_path.error().c_str());
  app.host.emplace(
      Surroundings{
          .window = app.window,
          .choose_save_path =
              [&app](const SaveOptions& options, auto done) {
                choose_save_path(app.dialog_parent(), options, std::move(done));
              },
          .choose_open_path =
              [&app](const SaveOptions& options, auto done) {
                choose_open_path(app.dialog_parent(), options, std::move(done));
              },
          .rebuild_tray_menu = [&app] { app.rebuild_tray_menu(); },
          .open_uri = open_with_xdg_open,
          .copy_text = copy_to_clipboard,
          .show_panel = [&app] { app.show_panel(); },
      },
      *launch_path);
  if (GDBusConnection* bus = app.single_instance.connection()) {
    app.sync_commands.export_on(bus, app.host->sync);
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
  app.host->rendering.set(choose_rendering_for_this_display(renderer_probe));
  // A WebDriver session may ask for the view before the main loop has run anything else: it
  // gets the main window's, made on demand and shown.
  app.web_view.emplace(
      app.host->bridge, app.host->events,
      WebViewOptions{automation, automation || debug_build,
                     app.host->rendering.choice().acceleration},
      [&app] { app.open_panel(true); });

  Start start{&app, *line};
  g_idle_add_full(G_PRIORITY_HIGH, on_main_loop_ready, &start, nullptr);
  gtk_main();
  app.host->sync.cancel_work();
  stop_workers();
  return 0;
}

}  // namespace lumaro
