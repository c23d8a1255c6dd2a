// One sync pass of the plan's tasks with one CalDAV task list: pull, then push, over the
// network. The pass blocks; it runs on a worker thread, or in a command-line start. The local
// state it keeps is in sync/sync_store.h, the merge of two changes in sync/merge.h.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sync/caldav.h"
#include "sync/sync_store.h"

namespace lumaro {

// A member of the server's list that the pass left alone, with why (for the user).
struct SkippedMember {
  std::string href;  // absolute
  std::string reason;

  bool operator==(const SkippedMember& other) const {
    return href == other.href && reason == other.reason;
  }
};

struct PassReport {
  int64_t applied = 0;    // tasks written locally from the server (copies included)
  int64_t uploaded = 0;   // to-dos created, changed or deleted on the server
  int64_t conflicts = 0;  // conflict copies made
  // The members that could not be read or fetched, as of the end of the pass, by href: those
  // met in earlier passes stay until they change or go.
  std::vector<SkippedMember> skipped;
};

// How many of the queued changes a pass has sent so far: (0, total) before the first and once
// after each, on the pass's thread; never called when none is queued.
using PassProgress = std::function<void(int done, int total)>;

// One pass against the list at `list_url`: remote changes first (sync-collection from the
// stored token, a full listing on a stale or missing token, ETags where the server has no
// sync report), applied in one transaction; then each queued change, created with
// If-None-Match: *, updated and deleted with If-Match, a 412 merged with the server's version.
// A reconcile (after set-up or a restore) compares every task with the server: tasks only on
// the server come down, tasks only here go up, and where both differ this side wins; nothing
// is deleted. Network failures stop the pass with what is done kept; the queue keeps the rest.
// A member that cannot be read (or whose UID another member holds: one member is one task) is
// left alone and named in the report, and the pass goes on. A listing the server cuts short
// deletes nothing here, and the token moves only once every change it covers is here.
// A member that holds no task but changed occurrences of a series (RECURRENCE-ID without its
// series) is no task and is not reported; read once per entity tag (and kept for a series that
// arrives in a later pass), a completed occurrence that is the series' current one moves the
// series here on to its next occurrence (or ends it), and that change goes up.
// `progress`, when given, hears how the uploads go (see PassProgress).
DavResult<PassReport> run_sync_pass(sqlite3* db, DavClient& client, const std::string& list_url,
                                    int64_t now_ms, const PassProgress& progress = {});

}  // namespace lumaro
