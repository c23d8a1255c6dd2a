/*
 * Chooses GDK's backend through the process environment, and reports a failed setenv with the
 * system's reason.
 */
#include "app/environment.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace lumaro {

Status prepare_gdk_backend() {
  if (std::getenv("GDK_BACKEND") != nullptr) return ok_status();
  if (setenv("GDK_BACKEND", "x11", 0) != 0) {
    return Error{std::string("cannot set GDK_BACKEND: ") + std::strerror(errno)};
  }
  return ok_status();
}

}  // namespace lumaro
