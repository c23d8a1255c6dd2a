// The plan's schema as the page writes with it, and the one step that brings a plan made by an
// older version up to it: for a plan the page has not opened yet (a restored backup, a sync
// started without a window).
#pragma once

#include <sqlite3.h>

#include "base/result.h"

namespace lumaro {

// Makes the tasks and settings tables and the indexes when missing, and adds the columns a
// plan of an older version lacks: `originalDate` (set to the task's day), `rule`, `seriesId`,
// `time`, `remind` and `notes`. The page's own opening step (page/src/store.js) does the same.
// All of it or nothing; safe to run again, and inside a transaction of the caller's.
Status migrate_plan(sqlite3* db);

}  // namespace lumaro
