/*
 * Turns method calls on the application's bus object into Commands and passes them to the handler
 * given at export. A call goes from on_method_call to command_for_call, which unpacks the D-Bus
 * arguments and leaves the meaning of an action's name to command_for_action. A call that yields
 * no command is answered with an error, and the handler is not run.
 */
#include "app/application_bus.h"

#include <optional>

#include "base/identity.h"

namespace lumaro {
namespace {

constexpr char kIntrospection[] =
    "<node><interface name='org.freedesktop.Application'>"
    "<method name='Activate'><arg type='a{sv}' name='platform_data' direction='in'/></method>"
    "<method name='Open'><arg type='as' name='uris' direction='in'/>"
    "<arg type='a{sv}' name='platform_data' direction='in'/></method>"
    "<method name='ActivateAction'><arg type='s' name='action_name' direction='in'/>"
    "<arg type='av' name='parameter' direction='in'/>"
    "<arg type='a{sv}' name='platform_data' direction='in'/></method>"
    "</interface></node>";

GDBusInterfaceInfo* interface_info() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return node->interfaces[0];
}

// The command a call names: Activate and Open show the panel (there is nothing to open);
// ActivateAction names one, with at most one parameter, a string for "add".
Result<Command> command_for_call(std::string_view method, GVariant* parameters) {
  if (method != "ActivateAction") return Command{};
  const char* name = nullptr;
  g_autoptr(GVariantIter) list = nullptr;
  // `name` borrows its bytes from `parameters`, while `list` is an iterator freed at the end of
  // the scope. The null skips the platform data.
  g_variant_get(parameters, "(&sav@a{sv})", &name, &list, nullptr);
  std::optional<std::string> text;
  const size_t count = g_variant_iter_n_children(list);
  if (count > 1) return Error{"an action takes at most one parameter"};
  if (count == 1) {
    // Each element of an "av" is itself a box of type "v", so the string sits one level deeper, in
    // `inner`.
    g_autoptr(GVariant) value = g_variant_iter_next_value(list);
    g_autoptr(GVariant) inner = g_variant_get_variant(value);
    if (!g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING)) {
      return Error{"the parameter of an action is a string"};
    }
    text = g_variant_get_string(inner, nullptr);
  }
  return command_for_action(name, text);
}

void on_method_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto command = command_for_call(method, parameters);
  if (!command) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                               command.error().c_str());
    return;
  }
  // The caller is answered before the handler runs: the reply says only that the call was
  // understood, not that the command is done.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  (*static_cast<const CommandHandler*>(data))(*command);
}

}  // namespace

std::string application_object_path() { return object_path_for(kAppId); }

guint export_application_object(GDBusConnection* connection, const CommandHandler* handler) {
  static const GDBusInterfaceVTable vtable = {on_method_call, nullptr, nullptr, {}};
  // User data is a non-const pointer, so the const is cast away here and put back in
  // on_method_call.
  return g_dbus_connection_register_object(connection, application_object_path().c_str(),
                                           interface_info(), &vtable,
                                           const_cast<CommandHandler*>(handler), nullptr, nullptr);
}

}  // namespace lumaro
