// Preparing the process environment before the toolkit starts.
#pragma once

#include "base/result.h"

namespace lumaro {

// Sets GDK_BACKEND to "x11" when it is not set at all; a set value, even an empty one, is kept.
// Processes started later inherit the result. REQUIRES: no toolkit call yet, single thread.
Status prepare_gdk_backend();

// Has the host's threads share two malloc arenas instead of one each. The workers, the network
// threads, the database's thread and the toolkit's own each kept an arena, and the memory freed
// in it, for the whole life of the process. A setting of the user's (MALLOC_ARENA_MAX or the
// malloc tunables) is kept. REQUIRES: before the first thread starts.
void share_malloc_arenas();

}  // namespace lumaro
