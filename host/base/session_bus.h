// Which session bus to talk to, decided without ever starting one.
#pragma once

#include <optional>
#include <string>

namespace lumaro {

// The session bus to use, decided from the environment alone so that GLib never autolaunches
// a bus: DBUS_SESSION_BUS_ADDRESS when set and non-empty, else $XDG_RUNTIME_DIR/bus when that
// socket exists, else none.
std::optional<std::string> session_bus_address();

}  // namespace lumaro
