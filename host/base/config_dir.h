// Where the application keeps its per-user files: the database and the theme file.
#pragma once

#include <string>

#include "base/result.h"

namespace lumaro {

// The user's configuration home: XDG_CONFIG_HOME when it is an absolute path, otherwise
// $HOME/.config, otherwise the home directory of the user's entry in the user database.
// An error when none of these can be determined.
Result<std::string> config_home();

// The application's own directory inside the configuration home (not created here).
Result<std::string> app_config_dir();

// Creates `dir` and any missing parents (0777 before the umask).
Status make_directories(const std::string& dir);

}  // namespace lumaro
