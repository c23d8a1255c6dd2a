/*
 * Picks the session bus address by looking at the environment and the file system, without
 * connecting to anything.
 */
#include "base/session_bus.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>

namespace lumaro {

std::optional<std::string> session_bus_address() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
    return std::string(address);
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    const std::string socket = std::string(runtime) + "/bus";
    struct stat st {};
    if (stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
      // Characters such as commas separate parts of a D-Bus address, so the path must be escaped
      // before it goes into one.
      g_autofree char* escaped = g_dbus_address_escape_value(socket.c_str());
      return std::string("unix:path=") + escaped;
    }
  }
  return std::nullopt;
}

}  // namespace lumaro
