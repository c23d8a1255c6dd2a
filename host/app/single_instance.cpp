#include "app/single_instance.h"

#include <cstdlib>

#include "base/identity.h"
#include "base/session_bus.h"
#include "base/utf8.h"

namespace lumaro {
namespace {

constexpr int kBusTimeoutMs = 5000;
constexpr guint32 kDoNotQueue = 4;  // DBUS_NAME_FLAG_DO_NOT_QUEUE
constexpr guint32 kPrimaryOwner = 1, kExists = 3, kAlreadyOwner = 4;
constexpr int kNameAttempts = 3;

// Connects to a message bus, giving up after `timeout_ms` so that a bus that accepts the
// socket but never answers cannot stall the start.
GDBusConnection* connect_bus(const std::string& address, guint timeout_ms) {
  struct Pending {
    GDBusConnection* connection = nullptr;
    bool done = false;
  } pending;
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GCancellable* cancellable = g_cancellable_new();

  g_dbus_connection_new_for_address(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        p->connection = g_dbus_connection_new_for_address_finish(result, nullptr);
        p->done = true;
      },
      &pending);

  GSource* timeout = g_timeout_source_new(timeout_ms);
  g_source_set_callback(
      timeout,
      [](gpointer c) {
        g_cancellable_cancel(static_cast<GCancellable*>(c));
        return G_SOURCE_REMOVE;
      },
      cancellable, nullptr);
  g_source_attach(timeout, context);

  while (!pending.done) g_main_context_iteration(context, TRUE);

  g_source_destroy(timeout);
  g_source_unref(timeout);
  g_object_unref(cancellable);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return pending.connection;
}

// Tells the running instance about this start and waits for its answer. Returns false only
// when the name turned out to have no owner, or its owner went away without answering: an
// instance that has just died (a crash) still held it when the name was asked for, and nobody
// is there to show a window. A slow answer counts as delivered: the running instance exists.
bool hand_over(const std::string& address, const std::vector<std::string>& args) {
  GDBusConnection* connection = connect_bus(address, kBusTimeoutMs);
  if (connection == nullptr) return true;

  g_autofree char* cwd_raw = g_get_current_dir();
  const std::string cwd = g_utf8_validate(cwd_raw, -1, nullptr) ? cwd_raw : "";

  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const auto& arg : args) g_variant_builder_add(&list, "s", valid_utf8(arg).c_str());

  const std::string name = single_instance_bus_name();
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      connection, name.c_str(), object_path_for(name).c_str(),
      std::string(kSingleInstanceInterface).c_str(), std::string(kSingleInstanceMethod).c_str(),
      g_variant_new("(ass)", &list, cwd.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
      kBusTimeoutMs, nullptr, &error);
  bool owner_gone = false;
  if (error != nullptr && g_dbus_error_is_remote_error(error)) {
    g_autofree char* remote = g_dbus_error_get_remote_error(error);
    // NoReply: the bus had queued the call for an owner whose connection then went away.
    owner_gone = g_strcmp0(remote, "org.freedesktop.DBus.Error.ServiceUnknown") == 0 ||
                 g_strcmp0(remote, "org.freedesktop.DBus.Error.NameHasNoOwner") == 0 ||
                 g_strcmp0(remote, "org.freedesktop.DBus.Error.NoReply") == 0;
  }
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
  return !owner_gone;
}

GDBusInterfaceInfo* interface_info() {
  static GDBusNodeInfo* node = [] {
    const std::string xml = "<node><interface name='" + std::string(kSingleInstanceInterface) +
                            "'><method name='" + std::string(kSingleInstanceMethod) +
                            "'><arg type='as' direction='in'/><arg type='s' direction='in'/>"
                            "</method></interface></node>";
    return g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
  }();
  return node->interfaces[0];
}

}  // namespace

SingleInstance::Outcome SingleInstance::init(const std::vector<std::string>& args,
                                             SecondInstanceHandler on_second_instance,
                                             const CommandHandler* application) {
  const auto address = session_bus_address();
  if (!address) return Outcome::kWithoutRule;
  GDBusConnection* connection = connect_bus(*address, kBusTimeoutMs);
  if (connection == nullptr) return Outcome::kWithoutRule;

  const std::string name = single_instance_bus_name();
  handler_ = std::move(on_second_instance);
  static const GDBusInterfaceVTable vtable = {&SingleInstance::on_method_call, nullptr, nullptr,
                                              {}};
  registration_ = g_dbus_connection_register_object(
      connection, object_path_for(name).c_str(), interface_info(), &vtable, this, nullptr, nullptr);
  if (application != nullptr) {
    application_registration_ = export_application_object(connection, application);
  }

  // Asks for the name; when it is taken, hands over. The owner may have died a moment ago
  // (the bus had not yet noticed): then the name is asked for again.
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, &error);
    guint32 code = 0;
    if (reply != nullptr) g_variant_get(reply, "(u)", &code);
    if (reply != nullptr && (code == kPrimaryOwner || code == kAlreadyOwner)) {
      connection_ = connection;
      if (application_registration_ != 0) request_application_name();
      return Outcome::kPrimary;
    }
    if (reply == nullptr || code != kExists) break;
    if (hand_over(*address, args)) {
      release(connection);
      return Outcome::kHandedOver;
    }
  }
  release(connection);
  return Outcome::kWithoutRule;
}

void SingleInstance::request_application_name() {
  // Ignoring the outcome on purpose: without the name the program still runs, only launchers
  // and `gapplication` cannot reach it. The call is not waited for.
  g_dbus_connection_call(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "RequestName",
                         g_variant_new("(su)", std::string(kAppId).c_str(), kDoNotQueue),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr,
                         nullptr, nullptr);
}

void SingleInstance::release(GDBusConnection* connection) {
  if (registration_ != 0) g_dbus_connection_unregister_object(connection, registration_);
  if (application_registration_ != 0) {
    g_dbus_connection_unregister_object(connection, application_registration_);
  }
  registration_ = application_registration_ = 0;
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
}

void SingleInstance::on_method_call(GDBusConnection*, const char*, const char*, const char*,
                                    const char* method, GVariant* parameters,
                                    GDBusMethodInvocation* invocation, gpointer self) {
  if (std::string_view(method) != kSingleInstanceMethod) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                               "unknown method");
    return;
  }
  g_autoptr(GVariantIter) iter = nullptr;
  const char* cwd = nullptr;
  g_variant_get(parameters, "(as&s)", &iter, &cwd);
  std::vector<std::string> args;
  const char* arg = nullptr;
  while (g_variant_iter_next(iter, "&s", &arg)) args.emplace_back(arg);
  g_dbus_method_invocation_return_value(invocation, nullptr);

  auto* instance = static_cast<SingleInstance*>(self);
  if (instance->handler_) instance->handler_(args, cwd);
}

SingleInstance::~SingleInstance() {
  if (connection_ == nullptr) return;
  if (registration_ != 0) g_dbus_connection_unregister_object(connection_, registration_);
  if (application_registration_ != 0) {
    g_dbus_connection_unregister_object(connection_, application_registration_);
  }
  // Closing the connection gives up the well-known name.
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
}

}  // namespace lumaro
