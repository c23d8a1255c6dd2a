// Two-way sync of the plan's tasks with one CalDAV task list: the sync tables beside the tasks,
// the field-wise merge of two changes to one task, and one pass (pull, then push) over the
// network. The pass blocks; it runs on a worker thread, or in a command-line start.
//
// Local changes are queued by triggers on the tasks table, inside the statement that makes
// them: every path that writes a task (the page's edits, undo, carry-over, import, restore)
// queues it with no step to forget, and a crash can never keep one without the other. The
// triggers exist only while an account is set up.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "bridge/bridge.h"
#include "sync/caldav.h"

namespace lumaro {

// A task's synced fields, as the tasks table holds them.
struct SyncTask {
  std::string id;
  std::string title;
  std::optional<int64_t> date;  // day number; none: undecided
  bool completed = false;
  int64_t created_at = 0;  // ms since the epoch
  double order_index = 0;
  std::optional<int64_t> original_date;

  bool operator==(const SyncTask&) const = default;
};

// The task as the page and the iCalendar writer take it.
Json task_json(const SyncTask& task);
Result<SyncTask> task_from_json(const Json& json);

// The conflict copy's title mark.
inline constexpr std::string_view kConflictCopyMark = "（冲突副本）";

struct MergeOutcome {
  SyncTask merged;                     // what the task becomes on both sides
  std::optional<SyncTask> local_copy;  // a true overlap: the local version, kept as a new task
};

// Merges a local and a remote change to one task, made from `base` (the last version both
// sides agreed on), field by field: a field changed on one side only takes that side's value,
// equal values are no conflict. Where both changed a field differently: the day goes to the
// later day (a day beats none) and the list place to the server, without a copy; a title goes
// to the server, and the local version is kept as a copy (with a new id from `new_id`, the same
// day and "（冲突副本）" after its title). Completion has two values, so two changes to it agree.
MergeOutcome merge_task(const SyncTask& base, const SyncTask& local, const SyncTask& remote,
                        const std::function<std::string()>& new_id);

// Creates the sync tables, the row of counters and the triggers that queue changes. Safe to
// run again. The tasks table is made as the page makes it when it does not exist yet.
Status install_sync_schema(sqlite3* db);

// Drops the triggers and the sync tables; the tasks stay as they are.
Status remove_sync_schema(sqlite3* db);

// After a restore put other content in place (possibly without the sync tables, or with stale
// ones): the next pass reconciles every task with the server instead of reading the queue.
// Does nothing when the sync schema is not installed, unless `install` is set.
Status mark_for_reconcile(sqlite3* db, bool install = false);

// How many local changes wait for the server; 0 without the sync tables.
int64_t pending_changes(sqlite3* db);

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
DavResult<PassReport> run_sync_pass(sqlite3* db, DavClient& client, const std::string& list_url,
                                    int64_t now_ms);

}  // namespace lumaro
