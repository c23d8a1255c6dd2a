// The standard org.freedesktop.Application interface on the session bus, at the object path
// of the application id: Activate, Open and ActivateAction, each turned into a Command for the
// running instance. Launchers, `gapplication` and the D-Bus service file reach the program
// through it.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <string_view>

#include "app/command_line.h"

namespace lumaro {

inline constexpr std::string_view kApplicationInterface = "org.freedesktop.Application";

// "/app/lumaro/desktop": the application id with every "." turned into "/".
std::string application_object_path();

using CommandHandler = std::function<void(const Command&)>;

// Exports the interface on `connection`; every call that names a command runs `handler` and
// is answered, one that does not (an unknown action, a missing text) gets an InvalidArgs error.
// Returns the registration id, or 0 when the object could not be exported.
// REQUIRES: `handler` outlives the registration
guint export_application_object(GDBusConnection* connection, const CommandHandler* handler);

}  // namespace lumaro
