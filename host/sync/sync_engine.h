// One sync pass of the plan's tasks with one CalDAV task list: pull, then push, over the
// network. The pass blocks; it runs on a worker thread, or in a command-line start. The local
// state it keeps is in sync/sync_store.h, the merge of two changes in sync/merge.h.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>

#include "sync/caldav.h"
#include "sync/sync_store.h"

namespace lumaro {

struct PassReport {
  int64_t applied = 0;    // tasks written locally from the server (copies included)
  int64_t uploaded = 0;   // to-dos created, changed or deleted on the server
  int64_t conflicts = 0;  // conflict copies made
};

// One pass against the list at `list_url`: remote changes first (sync-collection from the
// stored token, a full listing on a stale or missing token, ETags where the server has no
// sync report), applied in one transaction; then each queued change, created with
// If-None-Match: *, updated and deleted with If-Match, a 412 merged with the server's version.
// A reconcile (after set-up or a restore) compares every task with the server: tasks only on
// the server come down, tasks only here go up, and where both differ this side wins; nothing
// is deleted. Network failures stop the pass with what is done kept; the queue keeps the rest.
// `progress`, when given, hears how many of the queued changes the pass has sent so far: (0,
// total) before the first and once after each, on the pass's thread; nothing when none is queued.
using PassProgress = std::function<void(int done, int total)>;
DavResult<PassReport> run_sync_pass(sqlite3* db, DavClient& client, const std::string& list_url,
                                    int64_t now_ms, const PassProgress& progress = {});

}  // namespace lumaro
