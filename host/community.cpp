#include "community.h"

#include <glib.h>

#include <string>

namespace lumaro {

std::string_view community_address() { return LUMARO_COMMUNITY_URL; }

void open_community_page() {
  const std::string address(community_address());
  const char* argv[] = {"xdg-open", address.c_str(), nullptr};
  // Ignoring errors on purpose: a missing browser launcher is not the planner's failure. The
  // child inherits the host's standard streams and environment; it is not tracked.
  g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                nullptr, nullptr);
}

}  // namespace lumaro
