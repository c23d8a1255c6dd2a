#include "app/environment.h"

#include <malloc.h>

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

void share_malloc_arenas() {
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr) return;
  if (const char* tunables = std::getenv("GLIBC_TUNABLES");
      tunables != nullptr && std::strstr(tunables, "glibc.malloc.arena_max") != nullptr) {
    return;
  }
  mallopt(M_ARENA_MAX, 2);
}

}  // namespace lumaro
