/*
 * Works out the per-user configuration paths from the environment, with the user database as a
 * last resort, and creates directories on request. Failures come back as error values.
 */
#include "base/config_dir.h"

#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/identity.h"

namespace lumaro {
namespace {

// The entry's strings point into `buf`, so the directory is copied out before returning. An
// unknown user gives an empty string, which config_home() turns into its error.
std::string home_from_user_database() {
  std::vector<char> buf(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr) {
    return {};
  }
  return found->pw_dir;
}

}  // namespace

Result<std::string> config_home() {
  // A relative XDG_CONFIG_HOME is ignored, as if it were unset.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::string(xdg);
  }
  std::string home;
  if (const char* env = std::getenv("HOME"); env != nullptr && env[0] != '\0') {
    home = env;
  } else {
    home = home_from_user_database();
  }
  if (home.empty()) return Error{"cannot determine the user's configuration directory"};
  return home + "/.config";
}

Result<std::string> app_config_dir() {
  auto base = config_home();
  if (!base) return base;
  return *base + "/" + std::string(kAppId);
}

Status make_directories(const std::string& dir) {
  // A directory that already exists counts as success.
  if (g_mkdir_with_parents(dir.c_str(), 0777) != 0) {
    return Error{"cannot create " + dir + ": " + std::strerror(errno)};
  }
  return ok_status();
}

}  // namespace lumaro
