#include "base/memory.h"

#include <glib.h>
#include <malloc.h>

#include "base/worker.h"

namespace lumaro {
namespace {

guint pending = 0;

gboolean give_back(gpointer) {
  pending = 0;
  // Takes each arena's lock in turn: off the main thread, so that no frame waits for it.
  post_to_workers([] { malloc_trim(0); });
  return G_SOURCE_REMOVE;
}

}  // namespace

void give_back_free_memory_after(unsigned delay_s) {
  if (pending == 0) pending = g_timeout_add_seconds(delay_s, give_back, nullptr);
}

}  // namespace lumaro
