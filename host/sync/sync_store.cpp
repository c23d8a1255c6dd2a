#include "sync/sync_store.h"

#include "base/sqlite.h"
#include "storage/plan_schema.h"

namespace lumaro {
namespace {

// The triggers queue a task with the next number of the counter. A row already queued is
// deleted and inserted again rather than replaced: inside a trigger, SQLite applies the conflict
// policy of the statement that fired it, so the page's upsert (an undo, an import) would turn an
// INSERT OR REPLACE here into a failure when the task is queued already.
#define LUMARO_QUEUE_ID(ID, WHEN)                                                   \
  "UPDATE sync_meta SET value = value + 1 WHERE key = 'seq'" WHEN "; "              \
  "DELETE FROM sync_queue WHERE id = " ID WHEN "; "                                 \
  "INSERT INTO sync_queue (id, seq) SELECT " ID ", value FROM sync_meta WHERE key = " \
  "'seq'" WHEN "; "

// Follows the tasks table (storage/plan_schema.h), which the triggers need.
constexpr const char* kSyncSchema =
    "CREATE TABLE IF NOT EXISTS sync_queue (id TEXT PRIMARY KEY, seq INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS sync_items (id TEXT PRIMARY KEY, href TEXT NOT NULL, "
    "etag TEXT NOT NULL, ics TEXT NOT NULL, base TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS sync_meta (key TEXT PRIMARY KEY, value);"
    "CREATE TABLE IF NOT EXISTS sync_skipped (href TEXT PRIMARY KEY, etag TEXT NOT NULL, "
    "uid TEXT NOT NULL, reason TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS sync_overrides (href TEXT PRIMARY KEY, etag TEXT NOT NULL, "
    "uid TEXT NOT NULL, ics TEXT NOT NULL);"
    "INSERT OR IGNORE INTO sync_meta (key, value) VALUES ('seq', 0);"
    // Older versions' triggers go, and the ones below take their place: the change triggers
    // named fewer columns, and all of them replaced queue rows in a way an upsert makes fail.
    // CREATE IF NOT EXISTS keeps a trigger of the same name, so a changed trigger needs a new one.
    "DROP TRIGGER IF EXISTS sync_queue_on_insert;"
    "DROP TRIGGER IF EXISTS sync_queue_on_update;"
    "DROP TRIGGER IF EXISTS sync_queue_on_change;"
    "DROP TRIGGER IF EXISTS sync_queue_on_edit;"
    "DROP TRIGGER IF EXISTS sync_queue_on_delete;"
    "CREATE TRIGGER IF NOT EXISTS sync_queue_after_insert AFTER INSERT ON tasks "
    "WHEN NOT EXISTS (SELECT 1 FROM sync_meta WHERE key = 'applying') "
    "BEGIN " LUMARO_QUEUE_ID("NEW.id", "") "END;"
    "CREATE TRIGGER IF NOT EXISTS sync_queue_after_update AFTER UPDATE ON tasks "
    "WHEN NOT EXISTS (SELECT 1 FROM sync_meta WHERE key = 'applying') AND ("
    "OLD.id IS NOT NEW.id OR OLD.title IS NOT NEW.title OR OLD.date IS NOT NEW.date OR "
    "OLD.completed IS NOT NEW.completed OR OLD.createdAt IS NOT NEW.createdAt OR "
    "OLD.orderIndex IS NOT NEW.orderIndex OR OLD.originalDate IS NOT NEW.originalDate OR "
    "OLD.rule IS NOT NEW.rule OR OLD.seriesId IS NOT NEW.seriesId OR OLD.time IS NOT NEW.time OR "
    "OLD.remind IS NOT NEW.remind OR OLD.notes IS NOT NEW.notes) "
    "BEGIN " LUMARO_QUEUE_ID("NEW.id", "")
    // A task whose id changed: the old id goes away on the server.
    LUMARO_QUEUE_ID("OLD.id", " AND OLD.id IS NOT NEW.id") "END;"
    "CREATE TRIGGER IF NOT EXISTS sync_queue_after_delete AFTER DELETE ON tasks "
    "WHEN NOT EXISTS (SELECT 1 FROM sync_meta WHERE key = 'applying') "
    "BEGIN " LUMARO_QUEUE_ID("OLD.id", "") "END;";

#undef LUMARO_QUEUE_ID

// Runs every statement of `script` (sql_exec runs only the first).
Status exec_script(sqlite3* db, const char* script) {
  char* message = nullptr;
  if (sqlite3_exec(db, script, nullptr, nullptr, &message) != SQLITE_OK) {
    Error error{message != nullptr ? message : sqlite_error(db)};
    sqlite3_free(message);
    return error;
  }
  return ok_status();
}

bool has_sync_schema(sqlite3* db) {
  auto rows =
      sql_query(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'sync_meta'");
  return rows && !rows->empty();
}

SqlValue day_value(const std::optional<int64_t>& day) {
  return day ? SqlValue{*day} : SqlValue{nullptr};
}

SqlValue minutes_value(const std::optional<int>& minutes) {
  return minutes ? SqlValue{int64_t{*minutes}} : SqlValue{nullptr};
}

SqlValue text_value(const std::optional<std::string>& text) {
  return text ? SqlValue{*text} : SqlValue{nullptr};
}

bool is_null(const SqlValue& value) { return std::holds_alternative<std::nullptr_t>(value); }

Result<std::string> meta_text(sqlite3* db, const char* key) {
  auto rows = sql_query(db, "SELECT value FROM sync_meta WHERE key = ?", {std::string(key)});
  if (!rows) return Error{rows.error()};
  if (rows->empty()) return std::string();
  const SqlValue& v = rows->front()[0];
  if (const auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  return sql_text(v);
}

Status set_meta(sqlite3* db, const char* key, const std::string& value) {
  return sql_exec(db, "INSERT OR REPLACE INTO sync_meta (key, value) VALUES (?, ?)",
                  {std::string(key), value});
}

Task task_of_row(const SqlRow& row) {
  Task task;
  task.id = sql_text(row[0]);
  task.title = sql_text(row[1]);
  task.date = sql_integer(row[2]);
  task.completed = sql_integer(row[3]).value_or(0) != 0;
  task.created_at = sql_integer(row[4]).value_or(0);
  task.order_index = sql_number(row[5]);
  task.original_date = sql_integer(row[6]);
  if (!is_null(row[7])) task.rule = sql_text(row[7]);
  if (!is_null(row[8])) task.series_id = sql_text(row[8]);
  if (auto time = sql_integer(row[9])) task.time = static_cast<int>(*time);
  if (auto remind = sql_integer(row[10])) task.remind = static_cast<int>(*remind);
  if (!is_null(row[11])) task.notes = sql_text(row[11]);
  return task;
}

}  // namespace

Status install_sync_schema(sqlite3* db) {
  if (auto made = migrate_plan(db); !made) return made;
  return exec_script(db, kSyncSchema);
}

Status remove_sync_schema(sqlite3* db) {
  return exec_script(db,
                     "BEGIN IMMEDIATE;"
                     "DROP TRIGGER IF EXISTS sync_queue_on_insert;"
                     "DROP TRIGGER IF EXISTS sync_queue_on_update;"
                     "DROP TRIGGER IF EXISTS sync_queue_on_change;"
                     "DROP TRIGGER IF EXISTS sync_queue_on_edit;"
                     "DROP TRIGGER IF EXISTS sync_queue_on_delete;"
                     "DROP TRIGGER IF EXISTS sync_queue_after_insert;"
                     "DROP TRIGGER IF EXISTS sync_queue_after_update;"
                     "DROP TRIGGER IF EXISTS sync_queue_after_delete;"
                     "DROP TABLE IF EXISTS sync_queue;"
                     "DROP TABLE IF EXISTS sync_items;"
                     "DROP TABLE IF EXISTS sync_meta;"
                     "DROP TABLE IF EXISTS sync_skipped;"
                     "DROP TABLE IF EXISTS sync_overrides;"
                     "COMMIT;");
}

Status mark_for_reconcile(sqlite3* db, bool install) {
  if (!install && !has_sync_schema(db)) return ok_status();
  if (auto s = install_sync_schema(db); !s) return s;
  return set_meta(db, "reconcile", "1");
}

int64_t pending_changes(sqlite3* db) {
  if (!has_sync_schema(db)) return 0;
  auto rows = sql_query(db, "SELECT COUNT(*) FROM sync_queue");
  if (!rows || rows->empty()) return 0;
  return sql_integer(rows->front()[0]).value_or(0);
}

// --- Transactions -----------------------------------------------------------------------------

SyncTransaction::~SyncTransaction() {
  if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

Status SyncTransaction::begin() {
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Error{sqlite_error(db_)};
  }
  open_ = true;
  return sql_exec(db_, "INSERT OR REPLACE INTO sync_meta (key, value) VALUES ('applying', 1)");
}

Status SyncTransaction::commit() {
  if (auto quiet = sql_exec(db_, "DELETE FROM sync_meta WHERE key = 'applying'"); !quiet) {
    return quiet;
  }
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Error{sqlite_error(db_)};
  }
  open_ = false;
  return ok_status();
}

// --- Marks ------------------------------------------------------------------------------------

Result<SyncMarks> read_sync_marks(sqlite3* db) {
  auto token = meta_text(db, "token");
  if (!token) return Error{token.error()};
  auto reconcile = meta_text(db, "reconcile");
  if (!reconcile) return Error{reconcile.error()};
  return SyncMarks{std::move(token).value(), *reconcile == "1"};
}

Status save_sync_token(sqlite3* db, const std::string& token) {
  return set_meta(db, "token", token);
}

Status finish_reconcile(sqlite3* db) {
  if (auto s = sql_exec(db,
                        "INSERT OR REPLACE INTO sync_queue (id, seq) SELECT id, "
                        "(SELECT value FROM sync_meta WHERE key = 'seq') + 1 FROM tasks WHERE id "
                        "NOT IN (SELECT id FROM sync_items)");
      !s) {
    return s;
  }
  if (auto s = sql_exec(db, "UPDATE sync_meta SET value = value + 1 WHERE key = 'seq'"); !s) {
    return s;
  }
  return set_meta(db, "reconcile", "0");
}

// --- Tasks ------------------------------------------------------------------------------------

Result<std::optional<Task>> load_task(sqlite3* db, const std::string& id) {
  auto rows = sql_query(db,
                        "SELECT id, title, date, completed, createdAt, orderIndex, originalDate, "
                        "rule, seriesId, time, remind, notes FROM tasks WHERE id = ?",
                        {id});
  if (!rows) return Error{rows.error()};
  if (rows->empty()) return std::optional<Task>{};
  return std::optional<Task>{task_of_row(rows->front())};
}

Status save_task(sqlite3* db, const Task& t) {
  return sql_exec(
      db,
      "INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate, rule, "
      "seriesId, time, remind, notes) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) "
      "DO UPDATE SET title = excluded.title, date = excluded.date, completed = "
      "excluded.completed, createdAt = excluded.createdAt, orderIndex = excluded.orderIndex, "
      "originalDate = excluded.originalDate, rule = excluded.rule, seriesId = excluded.seriesId, "
      "time = excluded.time, remind = excluded.remind, notes = excluded.notes",
      {t.id, t.title, day_value(t.date), int64_t{t.completed ? 1 : 0}, t.created_at, t.order_index,
       day_value(t.original_date), text_value(t.rule), text_value(t.series_id),
       minutes_value(t.time), minutes_value(t.remind), text_value(t.notes)});
}

Status delete_task(sqlite3* db, const std::string& id) {
  return sql_exec(db, "DELETE FROM tasks WHERE id = ?", {id});
}

Result<double> end_of_list(sqlite3* db, const std::optional<int64_t>& day) {
  auto rows = sql_query(db, "SELECT COALESCE(MAX(orderIndex), 0) + 1 FROM tasks WHERE date IS ?",
                        {day_value(day)});
  if (!rows) return Error{rows.error()};
  return sql_number(rows->front()[0]);
}

Status add_conflict_copy(sqlite3* db, Task copy) {
  auto end = end_of_list(db, copy.date);
  if (!end) return Error{end.error()};
  copy.order_index = *end;
  if (auto s = save_task(db, copy); !s) return s;
  return queue_task(db, copy.id);
}

// --- Items ------------------------------------------------------------------------------------

Result<std::optional<SyncItem>> load_item(sqlite3* db, const std::string& id) {
  auto rows = sql_query(db, "SELECT href, etag, ics, base FROM sync_items WHERE id = ?", {id});
  if (!rows) return Error{rows.error()};
  if (rows->empty()) return std::optional<SyncItem>{};
  const SqlRow& row = rows->front();
  auto base = task_from_json(Json::parse(sql_text(row[3]), nullptr, false));
  if (!base) return Error{"同步记录中任务 " + id + " 的上次版本无法读取：" + base.error()};
  return std::optional<SyncItem>{
      SyncItem{sql_text(row[0]), sql_text(row[1]), sql_text(row[2]), std::move(base).value()}};
}

Result<std::optional<std::string>> item_id_at(sqlite3* db, const std::string& href) {
  auto rows = sql_query(db, "SELECT id FROM sync_items WHERE href = ?", {href});
  if (!rows) return Error{rows.error()};
  if (rows->empty()) return std::optional<std::string>{};
  return std::optional<std::string>{sql_text(rows->front()[0])};
}

Result<std::map<std::string, std::string>> known_etags(sqlite3* db) {
  auto rows = sql_query(db, "SELECT href, etag FROM sync_items");
  if (!rows) return Error{rows.error()};
  std::map<std::string, std::string> etag_of;
  for (const SqlRow& row : *rows) etag_of[sql_text(row[0])] = sql_text(row[1]);
  return etag_of;
}

Status save_item(sqlite3* db, const std::string& id, const SyncItem& item) {
  return sql_exec(
      db, "INSERT OR REPLACE INTO sync_items (id, href, etag, ics, base) VALUES (?, ?, ?, ?, ?)",
      {id, item.href, item.etag, item.ics, task_json(item.base).dump()});
}

Status drop_item(sqlite3* db, const std::string& id) {
  return sql_exec(db, "DELETE FROM sync_items WHERE id = ?", {id});
}

Result<std::vector<std::string>> items_before_notes(sqlite3* db) {
  auto taken = meta_text(db, "notes_taken");
  if (!taken) return Error{taken.error()};
  if (!taken->empty()) return std::vector<std::string>{};
  // json_type() is NULL for a member that is not there, 'null' for one that is null.
  auto rows = sql_query(db, "SELECT id FROM sync_items WHERE json_type(base, '$.notes') IS NULL");
  if (!rows) return Error{rows.error()};
  std::vector<std::string> ids;
  for (const SqlRow& row : *rows) ids.push_back(sql_text(row[0]));
  return ids;
}

Status mark_notes_taken(sqlite3* db) { return set_meta(db, "notes_taken", "1"); }

// --- Members left alone -----------------------------------------------------------------------

Result<std::vector<SkippedItem>> skipped_items(sqlite3* db) {
  auto rows = sql_query(db, "SELECT href, etag, uid, reason FROM sync_skipped ORDER BY href");
  if (!rows) return Error{rows.error()};
  std::vector<SkippedItem> items;
  for (const SqlRow& row : *rows) {
    items.push_back(
        SkippedItem{sql_text(row[0]), sql_text(row[1]), sql_text(row[2]), sql_text(row[3])});
  }
  return items;
}

Status save_skipped(sqlite3* db, const SkippedItem& item) {
  return sql_exec(
      db, "INSERT OR REPLACE INTO sync_skipped (href, etag, uid, reason) VALUES (?, ?, ?, ?)",
      {item.href, item.etag, item.uid, item.reason});
}

Status drop_skipped(sqlite3* db, const std::string& href) {
  return sql_exec(db, "DELETE FROM sync_skipped WHERE href = ?", {href});
}

// --- Members that change occurrences -----------------------------------------------------------

Result<std::map<std::string, OverrideItem>> override_items(sqlite3* db) {
  auto rows = sql_query(db, "SELECT href, etag, uid, ics FROM sync_overrides");
  if (!rows) return Error{rows.error()};
  std::map<std::string, OverrideItem> items;
  for (const SqlRow& row : *rows) {
    OverrideItem item{sql_text(row[0]), sql_text(row[1]), sql_text(row[2]), sql_text(row[3])};
    items.emplace(item.href, std::move(item));
  }
  return items;
}

Status save_override(sqlite3* db, const OverrideItem& item) {
  return sql_exec(
      db, "INSERT OR REPLACE INTO sync_overrides (href, etag, uid, ics) VALUES (?, ?, ?, ?)",
      {item.href, item.etag, item.uid, item.ics});
}

Status drop_override(sqlite3* db, const std::string& href) {
  return sql_exec(db, "DELETE FROM sync_overrides WHERE href = ?", {href});
}

// --- The queue --------------------------------------------------------------------------------

Result<std::vector<QueuedChange>> queued_changes(sqlite3* db) {
  auto rows = sql_query(db, "SELECT id, seq FROM sync_queue ORDER BY seq");
  if (!rows) return Error{rows.error()};
  std::vector<QueuedChange> changes;
  for (const SqlRow& row : *rows) {
    changes.push_back(QueuedChange{sql_text(row[0]), sql_integer(row[1]).value_or(0)});
  }
  return changes;
}

Result<std::optional<int64_t>> queued_seq(sqlite3* db, const std::string& id) {
  auto rows = sql_query(db, "SELECT seq FROM sync_queue WHERE id = ?", {id});
  if (!rows) return Error{rows.error()};
  if (rows->empty()) return std::optional<int64_t>{};
  return std::optional<int64_t>{sql_integer(rows->front()[0])};
}

Status queue_task(sqlite3* db, const std::string& id) {
  if (auto s = sql_exec(db, "UPDATE sync_meta SET value = value + 1 WHERE key = 'seq'"); !s) {
    return s;
  }
  return sql_exec(db,
                  "INSERT OR REPLACE INTO sync_queue (id, seq) SELECT ?, value FROM sync_meta "
                  "WHERE key = 'seq'",
                  {id});
}

Status dequeue(sqlite3* db, const std::string& id, std::optional<int64_t> seq) {
  if (!seq) return sql_exec(db, "DELETE FROM sync_queue WHERE id = ?", {id});
  return sql_exec(db, "DELETE FROM sync_queue WHERE id = ? AND seq = ?", {id, *seq});
}

}  // namespace lumaro
