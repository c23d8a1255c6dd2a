// Preparing the process environment before the toolkit starts.
#pragma once

#include "base/result.h"

namespace lumaro {

// Sets GDK_BACKEND to "x11" when it is not set at all; a set value, even an empty one, is kept.
// Processes started later inherit the result. REQUIRES: no toolkit call yet, single thread.
Status prepare_gdk_backend();

}  // namespace lumaro
