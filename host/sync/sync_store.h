// The sync's local state beside the tasks: the tables and triggers that queue each local change,
// the server's copy of each synced task, the server's members left alone, the members that only
// change occurrences of a series, the sync token and the reconcile mark, and the reads and
// writes a pass makes to them and to the tasks table.
//
// Local changes are queued by triggers on the tasks table, inside the statement that makes
// them: every path that writes a task (the page's edits, undo, carry-over, import, restore)
// queues it with no step to forget, and a crash can never keep one without the other. The
// triggers exist only while an account is set up.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "storage/task.h"

namespace lumaro {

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

// --- What a pass reads and writes (the sync schema installed) ---------------------------------

// One transaction for the pass's own writes, rolled back unless committed. While it is open the
// triggers let the writes by: what comes from the server is no local change.
class SyncTransaction {
 public:
  explicit SyncTransaction(sqlite3* db) : db_(db) {}
  ~SyncTransaction();
  SyncTransaction(const SyncTransaction&) = delete;
  SyncTransaction& operator=(const SyncTransaction&) = delete;
  Status begin();
  Status commit();

 private:
  sqlite3* db_;
  bool open_ = false;
};

// The stored sync token (empty for none) and whether the next pass reconciles.
struct SyncMarks {
  std::string token;
  bool reconcile = false;
};
Result<SyncMarks> read_sync_marks(sqlite3* db);
Status save_sync_token(sqlite3* db, const std::string& token);
// Queues every task the server has not seen, and clears the reconcile mark.
Status finish_reconcile(sqlite3* db);

// The tasks table.
Result<std::optional<Task>> load_task(sqlite3* db, const std::string& id);
Status save_task(sqlite3* db, const Task& task);  // inserts, or updates every field
Status delete_task(sqlite3* db, const std::string& id);
// The next place at the end of a day's list (or the undecided list).
Result<double> end_of_list(sqlite3* db, const std::optional<int64_t>& day);
// A conflict's local copy joins the end of its day's list and is queued to go up.
Status add_conflict_copy(sqlite3* db, Task copy);

// The server's copy of a synced task: where it lies, its entity tag, its calendar text (so that
// what other apps keep in it goes back unchanged) and the fields both sides last agreed on, from
// which a merge tells who changed what.
struct SyncItem {
  std::string href;
  std::string etag;
  std::string ics;
  Task base;
};
Result<std::optional<SyncItem>> load_item(sqlite3* db, const std::string& id);
// The id of the item stored at `href`, if any.
Result<std::optional<std::string>> item_id_at(sqlite3* db, const std::string& href);
// Every stored item's entity tag, by href.
Result<std::map<std::string, std::string>> known_etags(sqlite3* db);
Status save_item(sqlite3* db, const std::string& id, const SyncItem& item);
Status drop_item(sqlite3* db, const std::string& id);
// The ids of the items whose base a version before notes stored (it has no `notes` member):
// their to-dos' DESCRIPTION, kept in `ics`, was never taken in as the task's notes. Empty once
// mark_notes_taken has been called on these sync tables, without reading the items.
Result<std::vector<std::string>> items_before_notes(sqlite3* db);
Status mark_notes_taken(sqlite3* db);

// A member of the server's list that a pass left alone: its entity tag when its text was read
// (empty when it could not be fetched, so that it is asked for again), the UID it holds when
// another member holds the same one (empty otherwise), and why, for the user. It stays until
// it changes or goes.
struct SkippedItem {
  std::string href;
  std::string etag;
  std::string uid;
  std::string reason;
};
Result<std::vector<SkippedItem>> skipped_items(sqlite3* db);  // by href
Status save_skipped(sqlite3* db, const SkippedItem& item);    // replaces the one at its href
Status drop_skipped(sqlite3* db, const std::string& href);

// A member that holds no task but changed occurrences of a series (another app may keep each
// changed occurrence as a resource of its own, with the series' UID): it is read once per entity
// tag, not shown as a task and not reported as left alone. Its text is kept for a series that
// arrives after it.
struct OverrideItem {
  std::string href;
  std::string etag;
  std::string uid;  // the series'
  std::string ics;
};
Result<std::map<std::string, OverrideItem>> override_items(sqlite3* db);  // by href
Status save_override(sqlite3* db, const OverrideItem& item);  // replaces the one at its href
Status drop_override(sqlite3* db, const std::string& href);

// The queue. Each change takes the next number of a counter; a pass removes a queue row only
// while it still has the number the pass read, so that a change made during the pass stays.
struct QueuedChange {
  std::string id;
  int64_t seq = 0;
};
Result<std::vector<QueuedChange>> queued_changes(sqlite3* db);  // in the order they were made
Result<std::optional<int64_t>> queued_seq(sqlite3* db, const std::string& id);
Status queue_task(sqlite3* db, const std::string& id);
// Removes the task's queue row: any row (seq none) or only the one with `seq`.
Status dequeue(sqlite3* db, const std::string& id, std::optional<int64_t> seq = std::nullopt);

}  // namespace lumaro
