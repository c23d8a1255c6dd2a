// The application's own commands: the four names the page may send besides the bridge's
// operations, and their dispatch.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "bridge.h"

namespace lumaro {

// The handlers behind the command table. A command without a handler yet answers with an error
// saying it is not available.
struct AppCommandHandlers {
  std::function<Json(const std::string& theme)> set_theme;
  std::function<Json()> get_autostart;
  std::function<Json()> open_community;
  std::function<Json()> toggle_autostart;
};

// Returns true when `name` is one of the four commands (byte for byte, equal length), after
// the call has been answered: with the handler's result, or with the invalid-argument error
// when an argument is missing or mistyped (the handler then does not run). Returns false,
// answering nothing, for any other name. REQUIRES: main thread
bool dispatch_app_command(const AppCommandHandlers& handlers, std::string_view name,
                          const Json& args, Reply& reply);

}  // namespace lumaro
