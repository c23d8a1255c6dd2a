#include "desktop/community.h"

#include <glib.h>

namespace lumaro {

std::string_view community_address() { return LUMARO_COMMUNITY_URL; }

void open_with_xdg_open(const std::string& uri) {
  const char* argv[] = {"xdg-open", uri.c_str(), nullptr};
  // Ignoring errors on purpose: a missing browser launcher is not the planner's failure. The
  // child inherits the host's standard streams and environment; it is not tracked.
  g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                nullptr, nullptr);
}

void Community::register_operations(Bridge& bridge) {
  bridge.add("open_community_cmd", [this](const Json&, Reply& reply) {
    open_community_page();
    reply.resolve(nullptr);
  });
}

}  // namespace lumaro
