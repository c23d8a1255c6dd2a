/*
 * Derives the single-instance bus name and D-Bus object paths: app.lumaro.desktop.SingleInstance
 * becomes /app/lumaro/desktop/SingleInstance.
 */
#include "base/identity.h"

namespace lumaro {

std::string single_instance_bus_name() { return std::string(kAppId) + ".SingleInstance"; }

std::string object_path_for(std::string_view bus_name) {
  std::string path;
  // An empty name gives just "/".
  if (bus_name.empty() || bus_name.front() != '/') path = "/";
  for (char c : bus_name) {
    path += c == '.' ? '/' : c == '-' ? '_' : c;
  }
  return path;
}

}  // namespace lumaro
