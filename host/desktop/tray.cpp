#include "desktop/tray.h"

#include <memory>
#include <string>

#include "base/config_dir.h"
#include "base/icons.h"
#include "base/identity.h"
#include "base/session_bus.h"

namespace lumaro {

// The few indicator calls the tray needs; the names are the library's own.
struct Tray::Api {
  using New = GObject*(const char* id, const char* icon, int category, const char* theme_path);
  using SetStatus = void(GObject*, int status);
  using SetMenu = void(GObject*, GtkMenu*);
  New* app_indicator_new_with_path;
  SetStatus* app_indicator_set_status;
  SetMenu* app_indicator_set_menu;
};

namespace {

constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;
constexpr const char* kIconName = "lumaro-tray";
// The indicator's identifier; it also names its object on the session bus.
constexpr const char* kTrayId = "main";

GdkPixbuf* decode_png(std::span<const unsigned char> png) {
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return nullptr;
  const bool written = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr);
  if (!gdk_pixbuf_loader_close(loader, nullptr) || !written) return nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  return pixbuf != nullptr ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr;
}

// Indicators show icons by name from a theme directory: the decoded tray image (or the window
// icon when it does not decode) is saved there as a PNG. Returns the directory, or "" when it
// cannot be written; the icon then shows the host's default image.
std::string write_icon_theme() {
  g_autoptr(GdkPixbuf) pixbuf = decode_png(tray_icon_png());
  if (pixbuf == nullptr) pixbuf = decode_png(app_icon_png());
  if (pixbuf == nullptr) return "";
  const std::string dir = std::string(g_get_user_runtime_dir()) + "/" + std::string(kAppId);
  if (!make_directories(dir)) return "";
  const std::string file = dir + "/" + kIconName + ".png";
  return gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr) ? dir : "";
}

struct Activation {
  const TrayActions* actions;
  std::string id;
};

// Menu activations run from the main loop, not inside the menu's own signal: the menu they
// come from may be replaced by what they do.
void on_item_activate(GtkMenuItem*, gpointer data) {
  const auto* a = static_cast<const Activation*>(data);
  auto* copy = new Activation(*a);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) {
        auto* act = static_cast<Activation*>(p);
        handle_tray_menu_event(act->id, *act->actions);
        return G_SOURCE_REMOVE;
      },
      copy, [](gpointer p) { delete static_cast<Activation*>(p); });
}

}  // namespace

Tray::Tray(TrayActions actions, std::function<void()> on_icon_click)
    : actions_(std::move(actions)), on_icon_click_(std::move(on_icon_click)) {}

Tray::~Tray() {
  if (bus_ != nullptr) {
    if (filter_ != 0) g_dbus_connection_remove_filter(bus_, filter_);
    // Answers still queued, such as the one to the exit item's own activation, go out first.
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  if (indicator_ != nullptr) g_object_unref(indicator_);
  release_menu(menu_);
}

// The indicator destroys the menu it holds when it goes, and may when it is given another:
// the tray's own reference keeps the menu a widget until the tray lets it go.
void Tray::release_menu(GtkWidget* menu) {
  if (menu == nullptr) return;
  gtk_widget_destroy(menu);
  g_object_unref(menu);
}

Status Tray::create(std::string_view theme, bool autostart, const Json& shortcuts) {
  std::string why;
  library_ = NativeLibrary::open(
      {"libayatana-appindicator3.so.1", "libappindicator3.so.1"}, &why);
  if (!library_) return Error{"no tray library could be loaded: " + why};
  api_ = std::make_unique<Api>(Api{
      library_->symbol<Api::New>("app_indicator_new_with_path"),
      library_->symbol<Api::SetStatus>("app_indicator_set_status"),
      library_->symbol<Api::SetMenu>("app_indicator_set_menu")});
  if (!api_->app_indicator_new_with_path || !api_->app_indicator_set_status ||
      !api_->app_indicator_set_menu) {
    return Error{"the tray library lacks the indicator functions"};
  }

  GtkWidget* menu = build_gtk_menu(build_tray_menu(theme, autostart, shortcuts));

  const std::string theme_path = write_icon_theme();
  indicator_ = api_->app_indicator_new_with_path(kTrayId, kIconName,
                                                 kCategoryApplicationStatus, theme_path.c_str());
  if (indicator_ == nullptr) {
    gtk_widget_destroy(menu);
    return Error{"the tray icon could not be created"};
  }
  api_->app_indicator_set_status(indicator_, kStatusActive);
  api_->app_indicator_set_menu(indicator_, GTK_MENU(menu));
  menu_ = GTK_WIDGET(g_object_ref(menu));
  watch_secondary_activate();
  return ok_status();
}

void Tray::replace_menu(std::string_view theme, bool autostart, const Json& shortcuts) {
  if (indicator_ == nullptr) return;
  GtkWidget* menu = build_gtk_menu(build_tray_menu(theme, autostart, shortcuts));
  api_->app_indicator_set_menu(indicator_, GTK_MENU(menu));
  release_menu(menu_);
  menu_ = GTK_WIDGET(g_object_ref(menu));
}

GtkWidget* Tray::build_gtk_menu(const std::vector<TrayItem>& items) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : items) {
    GtkWidget* widget = nullptr;
    switch (item.kind) {
      case TrayItem::Kind::kSeparator:
        widget = gtk_separator_menu_item_new();
        break;
      case TrayItem::Kind::kCheck:
        widget = gtk_check_menu_item_new_with_label(item.label.c_str());
        // Before the handler is connected: setting the mark activates the item.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
        break;
      case TrayItem::Kind::kPlain:
      case TrayItem::Kind::kSubmenu:
        widget = gtk_menu_item_new_with_label(item.label.c_str());
        break;
    }
    if (item.kind == TrayItem::Kind::kSubmenu) {
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), build_gtk_menu(item.children));
    } else if (item.kind != TrayItem::Kind::kSeparator && !item.id.empty()) {
      g_signal_connect_data(widget, "activate", G_CALLBACK(on_item_activate),
                            new Activation{&actions_, item.id},
                            [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); },
                            static_cast<GConnectFlags>(0));
    }
    gtk_widget_set_sensitive(widget, item.enabled);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show_all(menu);
  return menu;
}

void Tray::ask_shown(std::function<void(bool)> answer) const {
  if (bus_ == nullptr) return answer(false);
  g_dbus_connection_call(
      bus_, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
      "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(bool)>> tell(
            static_cast<std::function<void(bool)>*>(data));
        g_autoptr(GVariant) reply =
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        bool shown = false;
        if (reply != nullptr) {
          g_autoptr(GVariant) value = nullptr;
          g_variant_get(reply, "(v)", &value);
          shown = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
        }
        (*tell)(shown);
      },
      new std::function<void(bool)>(std::move(answer)));
}

// Indicators never deliver a left click; a middle click arrives as SecondaryActivate on the
// indicator's object. The library only knows how to activate a menu item with it, so the
// message is noticed on the connection instead and handed to the icon-click handler, with
// its debounce, as a left click.
void Tray::watch_secondary_activate() {
  if (!session_bus_address()) return;  // no bus: nothing can arrive, and none is launched
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus_ == nullptr) return;
  filter_ = g_dbus_connection_add_filter(
      bus_,
      [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self) {
        if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
          return message;
        }
        const char* member = g_dbus_message_get_member(message);
        const char* path = g_dbus_message_get_path(message);
        const std::string expected_path =
            "/org/ayatana/NotificationItem/" + std::string(kTrayId);
        if (member != nullptr && path != nullptr && expected_path == path &&
            (g_strcmp0(member, "SecondaryActivate") == 0 ||
             g_strcmp0(member, "XAyatanaSecondaryActivate") == 0)) {
          // Filters run on the bus's worker thread; the click is handled on the main loop.
          g_idle_add(
              [](gpointer t) {
                auto* tray = static_cast<Tray*>(t);
                tray->on_icon_click_();
                return G_SOURCE_REMOVE;
              },
              self);
        }
        return message;
      },
      this, nullptr);
}

}  // namespace lumaro
