/*
 * Matches a command name against four fixed names, runs the handler behind it and answers through
 * the reply. Arguments are checked before the handler is looked up, so a bad theme is reported
 * even while no handler is set.
 */
#include "app_commands.h"

namespace lumaro {
namespace {

// Calling an empty std::function would throw, so that case becomes a rejection first.
template <typename F, typename... A>
void run(const F& handler, std::string_view name, Reply& reply, A&&... args) {
  if (!handler) {
    reply.reject(std::string(name) + " is not available yet");
    return;
  }
  reply.resolve(handler(std::forward<A>(args)...));
}

}  // namespace

bool dispatch_app_command(const AppCommandHandlers& handlers, std::string_view name,
                          const Json& args, Reply& reply) {
  if (name == "set_theme_cmd") {
    auto theme = text_arg(args, "theme", name);
    if (!theme) {
      reply.reject(theme.error());
    } else {
      run(handlers.set_theme, name, reply, *theme);
    }
  } else if (name == "get_autostart_cmd") {
    run(handlers.get_autostart, name, reply);
  } else if (name == "open_community_cmd") {
    run(handlers.open_community, name, reply);
  } else if (name == "toggle_autostart_cmd") {
    run(handlers.toggle_autostart, name, reply);
  } else {
    return false;
  }
  return true;
}

}  // namespace lumaro
