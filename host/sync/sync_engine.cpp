#include "sync/sync_engine.h"

#include <glib.h>

#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <variant>

#include "storage/icalendar.h"

namespace lumaro {
namespace {

// --- Statements -------------------------------------------------------------------------------

using SqlValue = std::variant<std::nullptr_t, int64_t, double, std::string>;
using Row = std::vector<SqlValue>;

struct StatementFree {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFree>;

std::string sqlite_error(sqlite3* db) {
  return std::string(sqlite3_errmsg(db)) + " (SQLite code " +
         std::to_string(sqlite3_extended_errcode(db)) + ")";
}

Result<std::vector<Row>> query(sqlite3* db, const char* sql,
                               const std::vector<SqlValue>& args = {}) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) return Error{sqlite_error(db)};
  Statement stmt(raw);
  for (size_t i = 0; i < args.size(); ++i) {
    const int at = static_cast<int>(i + 1);
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) {
            sqlite3_bind_null(raw, at);
          } else if constexpr (std::is_same_v<T, int64_t>) {
            sqlite3_bind_int64(raw, at, v);
          } else if constexpr (std::is_same_v<T, double>) {
            sqlite3_bind_double(raw, at, v);
          } else {
            sqlite3_bind_text(raw, at, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
          }
        },
        args[i]);
  }
  std::vector<Row> rows;
  for (;;) {
    const int rc = sqlite3_step(raw);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return Error{sqlite_error(db)};
    Row row;
    for (int c = 0; c < sqlite3_column_count(raw); ++c) {
      switch (sqlite3_column_type(raw, c)) {
        case SQLITE_INTEGER:
          row.emplace_back(static_cast<int64_t>(sqlite3_column_int64(raw, c)));
          break;
        case SQLITE_FLOAT:
          row.emplace_back(sqlite3_column_double(raw, c));
          break;
        case SQLITE_NULL:
          row.emplace_back(nullptr);
          break;
        default:
          row.emplace_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(raw, c)),
                                       static_cast<size_t>(sqlite3_column_bytes(raw, c))));
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

Status exec(sqlite3* db, const char* sql, const std::vector<SqlValue>& args = {}) {
  auto rows = query(db, sql, args);
  if (!rows) return Error{rows.error()};
  return ok_status();
}

std::string text_of(const SqlValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  return {};
}

std::optional<int64_t> integer_of(const SqlValue& v) {
  if (const auto* i = std::get_if<int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) return static_cast<int64_t>(*d);
  return std::nullopt;
}

double number_of(const SqlValue& v) {
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  return 0;
}

SqlValue day_value(const std::optional<int64_t>& day) {
  return day ? SqlValue{*day} : SqlValue{nullptr};
}

// One transaction on the engine's connection, rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) {}
  ~Transaction() {
    if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Status begin() {
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      return Error{sqlite_error(db_)};
    }
    open_ = true;
    // The engine's own writes are not local changes: the triggers let them by.
    return exec(db_, "INSERT OR REPLACE INTO sync_meta (key, value) VALUES ('applying', 1)");
  }
  Status commit() {
    if (auto quiet = exec(db_, "DELETE FROM sync_meta WHERE key = 'applying'"); !quiet)
      return quiet;
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      return Error{sqlite_error(db_)};
    }
    open_ = false;
    return ok_status();
  }

 private:
  sqlite3* db_;
  bool open_ = false;
};

// --- The schema -------------------------------------------------------------------------------

// The triggers queue a task with the next number of the counter; a pass removes a queue row
// only while it still has the number the pass read, so a change made during the pass stays.
#define LUMARO_QUEUE_ID(ID)                                    \
  "UPDATE sync_meta SET value = value + 1 WHERE key = 'seq'; " \
  "INSERT OR REPLACE INTO sync_queue (id, seq) SELECT " ID     \
  ", value FROM sync_meta "                                    \
  "WHERE key = 'seq'; "

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS tasks (id TEXT PRIMARY KEY, title TEXT NOT NULL, date INTEGER, "
    "completed INTEGER NOT NULL DEFAULT 0, createdAt INTEGER NOT NULL, orderIndex REAL NOT NULL, "
    "originalDate INTEGER);"
    "CREATE TABLE IF NOT EXISTS sync_queue (id TEXT PRIMARY KEY, seq INTEGER NOT NULL);"
    // The server's copy of each synced task: where it lies, its entity tag, its calendar text
    // (so that what other apps keep in it goes back unchanged) and the fields both sides last
    // agreed on, from which a merge tells who changed what.
    "CREATE TABLE IF NOT EXISTS sync_items (id TEXT PRIMARY KEY, href TEXT NOT NULL, "
    "etag TEXT NOT NULL, ics TEXT NOT NULL, base TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS sync_meta (key TEXT PRIMARY KEY, value);"
    "INSERT OR IGNORE INTO sync_meta (key, value) VALUES ('seq', 0);"
    "CREATE TRIGGER IF NOT EXISTS sync_queue_on_insert AFTER INSERT ON tasks "
    "WHEN NOT EXISTS (SELECT 1 FROM sync_meta WHERE key = 'applying') "
    "BEGIN " LUMARO_QUEUE_ID("NEW.id") "END;"
    "CREATE TRIGGER IF NOT EXISTS sync_queue_on_update AFTER UPDATE ON tasks "
    "WHEN NOT EXISTS (SELECT 1 FROM sync_meta WHERE key = 'applying') AND ("
    "OLD.id IS NOT NEW.id OR OLD.title IS NOT NEW.title OR OLD.date IS NOT NEW.date OR "
    "OLD.completed IS NOT NEW.completed OR OLD.createdAt IS NOT NEW.createdAt OR "
    "OLD.orderIndex IS NOT NEW.orderIndex OR OLD.originalDate IS NOT NEW.originalDate) "
    "BEGIN " LUMARO_QUEUE_ID("NEW.id")
    "INSERT OR REPLACE INTO sync_queue (id, seq) SELECT OLD.id, value FROM sync_meta "
    "WHERE key = 'seq' AND OLD.id IS NOT NEW.id; END;"
    "CREATE TRIGGER IF NOT EXISTS sync_queue_on_delete AFTER DELETE ON tasks "
    "WHEN NOT EXISTS (SELECT 1 FROM sync_meta WHERE key = 'applying') "
    "BEGIN " LUMARO_QUEUE_ID("OLD.id") "END;";

#undef LUMARO_QUEUE_ID

bool has_sync_schema(sqlite3* db) {
  auto rows = query(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'sync_meta'");
  return rows && !rows->empty();
}

Status exec_script(sqlite3* db, const char* script) {
  char* message = nullptr;
  if (sqlite3_exec(db, script, nullptr, nullptr, &message) != SQLITE_OK) {
    Error error{message != nullptr ? message : sqlite_error(db)};
    sqlite3_free(message);
    return error;
  }
  return ok_status();
}

// --- Local state ------------------------------------------------------------------------------

constexpr const char* kTaskColumns =
    "id, title, date, completed, createdAt, orderIndex, originalDate";

SyncTask task_of_row(const Row& row) {
  SyncTask task;
  task.id = text_of(row[0]);
  task.title = text_of(row[1]);
  task.date = integer_of(row[2]);
  task.completed = integer_of(row[3]).value_or(0) != 0;
  task.created_at = integer_of(row[4]).value_or(0);
  task.order_index = number_of(row[5]);
  task.original_date = integer_of(row[6]);
  return task;
}

Result<std::optional<SyncTask>> load_task(sqlite3* db, const std::string& id) {
  const std::string sql = std::string("SELECT ") + kTaskColumns + " FROM tasks WHERE id = ?";
  auto rows = query(db, sql.c_str(), {id});
  if (!rows) return Error{rows.error()};
  if (rows->empty()) return std::optional<SyncTask>{};
  return std::optional<SyncTask>{task_of_row(rows->front())};
}

Status save_task(sqlite3* db, const SyncTask& t) {
  return exec(db,
              "INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) "
              "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET title = excluded.title, "
              "date = excluded.date, completed = excluded.completed, createdAt = "
              "excluded.createdAt, orderIndex = excluded.orderIndex, originalDate = "
              "excluded.originalDate",
              {t.id, t.title, day_value(t.date), int64_t{t.completed ? 1 : 0}, t.created_at,
               t.order_index, day_value(t.original_date)});
}

// The next place at the end of a day's list (or the undecided list).
Result<double> end_of_list(sqlite3* db, const std::optional<int64_t>& day) {
  auto rows = query(db, "SELECT COALESCE(MAX(orderIndex), 0) + 1 FROM tasks WHERE date IS ?",
                    {day_value(day)});
  if (!rows) return Error{rows.error()};
  return number_of(rows->front()[0]);
}

struct Item {
  std::string href;
  std::string etag;
  std::string ics;
  SyncTask base;
};

Result<std::optional<Item>> load_item(sqlite3* db, const std::string& id) {
  auto rows = query(db, "SELECT href, etag, ics, base FROM sync_items WHERE id = ?", {id});
  if (!rows) return Error{rows.error()};
  if (rows->empty()) return std::optional<Item>{};
  const Row& row = rows->front();
  const Json base = Json::parse(text_of(row[3]), nullptr, false);
  auto task = task_from_json(base);
  if (!task) return Error{"stored base of " + id + ": " + task.error()};
  return std::optional<Item>{Item{text_of(row[0]), text_of(row[1]), text_of(row[2]), *task}};
}

Status save_item(sqlite3* db, const std::string& id, const Item& item) {
  return exec(
      db, "INSERT OR REPLACE INTO sync_items (id, href, etag, ics, base) VALUES (?, ?, ?, ?, ?)",
      {id, item.href, item.etag, item.ics, task_json(item.base).dump()});
}

Status drop_item(sqlite3* db, const std::string& id) {
  return exec(db, "DELETE FROM sync_items WHERE id = ?", {id});
}

Status queue_task(sqlite3* db, const std::string& id) {
  if (auto s = exec(db, "UPDATE sync_meta SET value = value + 1 WHERE key = 'seq'"); !s) return s;
  return exec(db,
              "INSERT OR REPLACE INTO sync_queue (id, seq) SELECT ?, value FROM sync_meta "
              "WHERE key = 'seq'",
              {id});
}

// Removes a queue row, any row (seq none) or only the one the pass read.
Status dequeue(sqlite3* db, const std::string& id, std::optional<int64_t> seq = std::nullopt) {
  if (!seq) return exec(db, "DELETE FROM sync_queue WHERE id = ?", {id});
  return exec(db, "DELETE FROM sync_queue WHERE id = ? AND seq = ?", {id, *seq});
}

Result<std::optional<int64_t>> queued_seq(sqlite3* db, const std::string& id) {
  auto rows = query(db, "SELECT seq FROM sync_queue WHERE id = ?", {id});
  if (!rows) return Error{rows.error()};
  if (rows->empty()) return std::optional<int64_t>{};
  return std::optional<int64_t>{integer_of(rows->front()[0])};
}

Result<std::string> meta_text(sqlite3* db, const char* key) {
  auto rows = query(db, "SELECT value FROM sync_meta WHERE key = ?", {std::string(key)});
  if (!rows) return Error{rows.error()};
  if (rows->empty()) return std::string();
  const SqlValue& v = rows->front()[0];
  if (const auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  return text_of(v);
}

Status set_meta(sqlite3* db, const char* key, const std::string& value) {
  return exec(db, "INSERT OR REPLACE INTO sync_meta (key, value) VALUES (?, ?)",
              {std::string(key), value});
}

// --- Remote to-dos ----------------------------------------------------------------------------

// The first to-do with a UID in a server's calendar; none when it holds no task Lumaro can show.
std::optional<ImportedTask> todo_of(const std::string& ics) {
  auto parsed = read_icalendar(ics);
  if (!parsed) return std::nullopt;
  for (ImportedTask& t : parsed->tasks) {
    if (t.id) return std::move(t);
  }
  return std::nullopt;
}

// The task a server's to-do stands for, with what the to-do leaves open (its list place, its
// creation time) taken from what this side knows of it.
SyncTask remote_task(sqlite3* db, const ImportedTask& t, const Item* item, const SyncTask* local,
                     int64_t now_ms) {
  SyncTask task;
  task.id = *t.id;
  task.title = t.title;
  task.date = t.date;
  task.completed = t.completed;
  const SyncTask* known = item != nullptr ? &item->base : local;
  task.created_at = t.created_at_ms.value_or(known != nullptr ? known->created_at : now_ms);
  task.original_date = t.original_date ? t.original_date : t.date;
  if (t.order_index) {
    task.order_index = *t.order_index;
  } else if (known != nullptr && known->date == task.date) {
    task.order_index = known->order_index;
  } else {
    auto end = end_of_list(db, task.date);
    task.order_index = end ? *end : 1;
  }
  return task;
}

// The same from a calendar's text.
std::optional<SyncTask> remote_task(sqlite3* db, const std::string& ics, const Item* item,
                                    const SyncTask* local, int64_t now_ms) {
  auto todo = todo_of(ics);
  if (!todo) return std::nullopt;
  return remote_task(db, *todo, item, local, now_ms);
}

std::string href_for(const std::string& list_url, const std::string& id) {
  g_autofree char* escaped = g_uri_escape_string(id.c_str(), nullptr, FALSE);
  return list_url + escaped + ".ics";
}

bool stops_the_pass(const DavError& e) {
  switch (e.kind) {
    case DavErrorKind::kUnreachable:
    case DavErrorKind::kCertificate:
    case DavErrorKind::kAuth:
    case DavErrorKind::kCancelled:
    case DavErrorKind::kBadAddress:
    case DavErrorKind::kInsecure:
    case DavErrorKind::kNotCalDav:
      return true;
    default:
      return false;
  }
}

std::string new_task_id() {
  g_autofree char* id = g_uuid_string_random();
  return id;
}

// A conflict's local copy joins the end of its day's list and is queued to go up.
Status keep_copy(sqlite3* db, SyncTask copy) {
  auto end = end_of_list(db, copy.date);
  if (!end) return Error{end.error()};
  copy.order_index = *end;
  if (auto s = save_task(db, copy); !s) return s;
  return queue_task(db, copy.id);
}

// --- The pass ---------------------------------------------------------------------------------

class Pass {
 public:
  Pass(sqlite3* db, DavClient& client, std::string list_url, int64_t now_ms)
      : db_(db), client_(client), list_(std::move(list_url)), now_(now_ms) {}

  DavResult<PassReport> run() {
    if (auto s = exec_script(db_, kSchema); !s) return failed(s.error());
    if (auto pulled = pull(); !pulled) return pulled.error();
    if (auto pushed = push(); !pushed) return pushed.error();
    if (soft_error_) return *soft_error_;
    return report_;
  }

 private:
  DavError failed(const std::string& what) {
    return DavError{DavErrorKind::kServer, 0, "本机数据库出错：" + what};
  }

  // --- pull ---

  DavResult<std::monostate> pull() {
    auto token = meta_text(db_, "token");
    auto reconcile = meta_text(db_, "reconcile");
    if (!token || !reconcile) return failed("cannot read the sync state");
    reconcile_ = *reconcile == "1";

    std::vector<DavResource> changed;
    std::vector<std::string> removed;
    std::string new_token;
    bool full = reconcile_ || token->empty();
    if (!full) {
      auto changes = client_.sync_collection(list_, *token);
      if (changes) {
        changed = std::move(changes->changed);
        removed = std::move(changes->removed);
        new_token = std::move(changes->token);
      } else if (changes.error().kind == DavErrorKind::kStaleToken ||
                 changes.error().kind == DavErrorKind::kNoSyncReport) {
        full = true;
      } else {
        return changes.error();
      }
    }
    auto known = query(db_, "SELECT href, etag FROM sync_items");
    if (!known) return failed(known.error());
    std::map<std::string, std::string> etag_of;
    for (const Row& row : *known) etag_of[text_of(row[0])] = text_of(row[1]);
    if (full) {
      auto listing = full_listing(new_token);
      if (!listing) return listing.error();
      std::set<std::string> on_server;
      for (const DavResource& r : *listing) on_server.insert(r.href);
      changed = std::move(*listing);
      for (const auto& [href, etag] : etag_of) {
        if (on_server.count(href) == 0) removed.push_back(href);
      }
    }

    // What this side wrote itself, or already has, comes back with the entity tag it knows.
    std::vector<std::string> hrefs;
    for (const DavResource& r : changed) {
      const auto it = etag_of.find(r.href);
      if (reconcile_ || it == etag_of.end() || it->second != r.etag) hrefs.push_back(r.href);
    }
    std::vector<DavFetched> fetched;
    if (!hrefs.empty()) {
      auto got = client_.fetch(list_, hrefs);
      if (!got) return got.error();
      fetched = std::move(*got);
    }
    if (auto applied = apply(fetched, removed, new_token); !applied) return failed(applied.error());
    return std::monostate{};
  }

  // Every member of the list, by sync-collection from no token or, without it, by ETags.
  DavResult<std::vector<DavResource>> full_listing(std::string& new_token) {
    auto all = client_.sync_collection(list_, "");
    if (all) {
      new_token = all->token;
      return std::move(all->changed);
    }
    if (all.error().kind != DavErrorKind::kNoSyncReport) return all.error();
    new_token.clear();
    return client_.list_etags(list_);
  }

  Status apply(const std::vector<DavFetched>& fetched, const std::vector<std::string>& removed,
               const std::string& new_token) {
    Transaction txn(db_);
    if (auto s = txn.begin(); !s) return s;
    for (const DavFetched& f : fetched) {
      if (auto s = apply_remote(f); !s) return s;
    }
    for (const std::string& href : removed) {
      if (auto s = apply_removal(href); !s) return s;
    }
    if (reconcile_) {
      // Tasks only here go up; nothing is deleted on either side.
      if (auto s = exec(db_,
                        "INSERT OR REPLACE INTO sync_queue (id, seq) SELECT id, "
                        "(SELECT value FROM sync_meta WHERE key = 'seq') + 1 FROM tasks WHERE id "
                        "NOT IN (SELECT id FROM sync_items)");
          !s) {
        return s;
      }
      if (auto s = exec(db_, "UPDATE sync_meta SET value = value + 1 WHERE key = 'seq'"); !s) {
        return s;
      }
      if (auto s = set_meta(db_, "reconcile", "0"); !s) return s;
    }
    if (auto s = set_meta(db_, "token", new_token); !s) return s;
    return txn.commit();
  }

  Status apply_remote(const DavFetched& f) {
    // The UID is only known once the calendar is read: the item is found by its href first.
    auto by_href = query(db_, "SELECT id FROM sync_items WHERE href = ?", {f.href});
    if (!by_href) return Error{by_href.error()};
    const auto todo = todo_of(f.ics);
    if (!todo) return ok_status();  // no to-do Lumaro can show: left alone on the server
    const std::string id = by_href->empty() ? *todo->id : text_of(by_href->front()[0]);
    if (*todo->id != id) return ok_status();
    auto loaded_item = load_item(db_, id);
    if (!loaded_item) return Error{loaded_item.error()};
    auto loaded_task = load_task(db_, id);
    if (!loaded_task) return Error{loaded_task.error()};
    const std::optional<Item>& item = *loaded_item;
    const std::optional<SyncTask>& local = *loaded_task;
    const std::optional<SyncTask> remote =
        remote_task(db_, *todo, item ? &*item : nullptr, local ? &*local : nullptr, now_);
    auto seq = queued_seq(db_, id);
    if (!seq) return Error{seq.error()};

    Item updated{f.href, f.etag, f.ics, *remote};
    if (reconcile_) {
      if (!local) {
        if (auto s = save_task(db_, *remote); !s) return s;
        ++report_.applied;
      } else if (*local != *remote) {
        // This side wins: it goes up over the server's version.
        if (auto s = queue_task(db_, id); !s) return s;
      }
    } else if (!*seq) {
      if (local != remote) {
        if (auto s = save_task(db_, *remote); !s) return s;
        ++report_.applied;
      }
    } else if (!local) {
      // Deleted here, changed there: the change wins, and the task comes back.
      if (auto s = save_task(db_, *remote); !s) return s;
      if (auto s = dequeue(db_, id); !s) return s;
      ++report_.applied;
    } else {
      const SyncTask base = item ? item->base : *remote;
      auto outcome = merge_task(base, *local, *remote, new_task_id);
      if (outcome.merged != *local) {
        if (auto s = save_task(db_, outcome.merged); !s) return s;
        ++report_.applied;
      }
      if (outcome.local_copy) {
        if (auto s = keep_copy(db_, *outcome.local_copy); !s) return s;
        ++report_.conflicts;
        ++report_.applied;
      }
      if (outcome.merged == *remote) {
        if (auto s = dequeue(db_, id); !s) return s;
      }
    }
    return save_item(db_, id, updated);
  }

  Status apply_removal(const std::string& href) {
    auto by_href = query(db_, "SELECT id FROM sync_items WHERE href = ?", {href});
    if (!by_href) return Error{by_href.error()};
    if (by_href->empty()) return ok_status();
    const std::string id = text_of(by_href->front()[0]);
    if (auto s = drop_item(db_, id); !s) return s;
    auto local = load_task(db_, id);
    if (!local) return Error{local.error()};
    auto seq = queued_seq(db_, id);
    if (!seq) return Error{seq.error()};
    if (!*local) return dequeue(db_, id);
    if (reconcile_ || *seq) {
      // Changed here, deleted there (or restored here): the task goes up again.
      return queue_task(db_, id);
    }
    if (auto s = exec(db_, "DELETE FROM tasks WHERE id = ?", {id}); !s) return s;
    ++report_.applied;
    return ok_status();
  }

  // --- push ---

  DavResult<std::monostate> push() {
    auto rows = query(db_, "SELECT id, seq FROM sync_queue ORDER BY seq");
    if (!rows) return failed(rows.error());
    for (const Row& row : *rows) {
      const std::string id = text_of(row[0]);
      const int64_t seq = integer_of(row[1]).value_or(0);
      auto pushed = push_one(id, seq);
      if (!pushed) {
        if (stops_the_pass(pushed.error())) return pushed.error();
        soft_error_ = pushed.error();
      }
    }
    return std::monostate{};
  }

  DavResult<std::monostate> push_one(const std::string& id, int64_t seq) {
    // A 412 is merged and tried again; a server that keeps changing the task waits for the next
    // pass.
    for (int attempt = 0; attempt < 3; ++attempt) {
      auto local = load_task(db_, id);
      auto item = load_item(db_, id);
      if (!local || !item) return failed(!local ? local.error() : item.error());
      if (!*local) return push_delete(id, seq, *item);

      std::string href;
      Result<std::string> ics = Error{""};
      std::optional<std::string> if_match;
      if (*item) {
        href = (*item)->href;
        ics = update_vtodo((*item)->ics, task_json((*item)->base), task_json(**local), now_);
        if (ics && *ics == (*item)->ics) return finish(id, seq, std::nullopt);
        if_match = (*item)->etag;
      } else {
        href = href_for(list_, id);
        ics = write_vtodo(task_json(**local), now_);
      }
      if (!ics) {
        // A task the calendar cannot carry (a day beyond its years, say) stays queued here.
        return DavError{DavErrorKind::kProtocol, 0,
                        "任务“" + (*local)->title + "”无法上传：" + ics.error()};
      }
      auto put = client_.put(href, *ics, if_match);
      if (put) {
        std::string etag = *put;
        if (etag.empty()) {
          auto got = client_.get(href);
          if (got) etag = got->etag;
        }
        ++report_.uploaded;
        return finish(id, seq, Item{href, etag, *ics, **local});
      }
      const DavError& error = put.error();
      if (error.kind != DavErrorKind::kPrecondition && error.kind != DavErrorKind::kNotFound) {
        return error;
      }
      auto merged = merge_with_server(id, seq, href, **local);
      if (!merged) return merged.error();
      if (!*merged) return std::monostate{};
    }
    return std::monostate{};
  }

  // Someone else changed (or removed) the to-do: the server's version is merged in here.
  // Answers whether the merged task still has to go up.
  DavResult<bool> merge_with_server(const std::string& id, int64_t seq, const std::string& href,
                                    const SyncTask& local) {
    auto got = client_.get(href);
    Transaction txn(db_);
    if (auto s = txn.begin(); !s) return failed(s.error());
    auto now_seq = queued_seq(db_, id);
    if (!now_seq) return failed(now_seq.error());
    if (*now_seq != seq) return false;  // changed again meanwhile: the next pass takes it
    if (!got) {
      if (got.error().kind != DavErrorKind::kNotFound) return got.error();
      // Gone from the server while changed here: the change goes up as a new to-do.
      if (auto s = drop_item(db_, id); !s) return failed(s.error());
      if (auto s = txn.commit(); !s) return failed(s.error());
      return true;
    }
    auto item = load_item(db_, id);
    if (!item) return failed(item.error());
    auto remote = remote_task(db_, got->ics, *item ? &**item : nullptr, &local, now_);
    if (!remote) {
      return DavError{DavErrorKind::kProtocol, 0, "服务器上的任务无法读取：" + href};
    }
    const SyncTask base = *item ? (*item)->base : *remote;
    auto outcome = merge_task(base, local, *remote, new_task_id);
    if (outcome.merged != local) {
      if (auto s = save_task(db_, outcome.merged); !s) return failed(s.error());
      ++report_.applied;
    }
    if (outcome.local_copy) {
      if (auto s = keep_copy(db_, *outcome.local_copy); !s) return failed(s.error());
      ++report_.conflicts;
      ++report_.applied;
    }
    if (auto s = save_item(db_, id, Item{got->href, got->etag, got->ics, *remote}); !s) {
      return failed(s.error());
    }
    const bool differs = outcome.merged != *remote;
    if (!differs) {
      if (auto s = dequeue(db_, id, seq); !s) return failed(s.error());
    }
    if (auto s = txn.commit(); !s) return failed(s.error());
    return differs;
  }

  DavResult<std::monostate> push_delete(const std::string& id, int64_t seq,
                                        const std::optional<Item>& item) {
    if (!item) return finish(id, seq, std::nullopt);
    auto removed = client_.remove(item->href, item->etag);
    if (removed || removed.error().kind == DavErrorKind::kNotFound) {
      ++report_.uploaded;
      return finish(id, seq, std::nullopt, true);
    }
    if (removed.error().kind != DavErrorKind::kPrecondition) return removed.error();
    // Changed there, deleted here: the change wins, and the task comes back.
    auto got = client_.get(item->href);
    if (!got) {
      if (got.error().kind != DavErrorKind::kNotFound) return got.error();
      return finish(id, seq, std::nullopt, true);
    }
    auto remote = remote_task(db_, got->ics, &*item, nullptr, now_);
    Transaction txn(db_);
    if (auto s = txn.begin(); !s) return failed(s.error());
    auto now_seq = queued_seq(db_, id);
    if (!now_seq) return failed(now_seq.error());
    if (*now_seq != seq) return std::monostate{};
    if (remote) {
      if (auto s = save_task(db_, *remote); !s) return failed(s.error());
      if (auto s = save_item(db_, id, Item{got->href, got->etag, got->ics, *remote}); !s) {
        return failed(s.error());
      }
      ++report_.applied;
    }
    if (auto s = dequeue(db_, id, seq); !s) return failed(s.error());
    if (auto s = txn.commit(); !s) return failed(s.error());
    return std::monostate{};
  }

  // Records what the server now holds and takes the queue row off, unless the task changed
  // again since the pass read it.
  DavResult<std::monostate> finish(const std::string& id, int64_t seq,
                                   const std::optional<Item>& item, bool drop = false) {
    Transaction txn(db_);
    if (auto s = txn.begin(); !s) return failed(s.error());
    if (item) {
      if (auto s = save_item(db_, id, *item); !s) return failed(s.error());
    } else if (drop) {
      if (auto s = drop_item(db_, id); !s) return failed(s.error());
    }
    if (auto s = dequeue(db_, id, seq); !s) return failed(s.error());
    if (auto s = txn.commit(); !s) return failed(s.error());
    return std::monostate{};
  }

  sqlite3* db_;
  DavClient& client_;
  std::string list_;
  int64_t now_;
  bool reconcile_ = false;
  PassReport report_;
  std::optional<DavError> soft_error_;
};

}  // namespace

Json task_json(const SyncTask& t) {
  return Json{{"id", t.id},
              {"title", t.title},
              {"date", t.date ? Json(*t.date) : Json(nullptr)},
              {"completed", t.completed},
              {"createdAt", t.created_at},
              {"orderIndex", t.order_index},
              {"originalDate", t.original_date ? Json(*t.original_date) : Json(nullptr)}};
}

Result<SyncTask> task_from_json(const Json& json) {
  if (!json.is_object()) return Error{"a task must be an object"};
  const auto day = [&json](const char* name) -> std::optional<int64_t> {
    const auto it = json.find(name);
    if (it == json.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<int64_t>();
  };
  const auto id = json.find("id");
  const auto title = json.find("title");
  const auto completed = json.find("completed");
  const auto created = json.find("createdAt");
  const auto order = json.find("orderIndex");
  if (id == json.end() || !id->is_string() || title == json.end() || !title->is_string() ||
      completed == json.end() || !completed->is_boolean() || created == json.end() ||
      !created->is_number_integer() || order == json.end() || !order->is_number()) {
    return Error{"a task needs id, title, completed, createdAt and orderIndex"};
  }
  return SyncTask{id->get<std::string>(), title->get<std::string>(), day("date"),
                  completed->get<bool>(), created->get<int64_t>(),   order->get<double>(),
                  day("originalDate")};
}

MergeOutcome merge_task(const SyncTask& base, const SyncTask& local, const SyncTask& remote,
                        const std::function<std::string()>& new_id) {
  MergeOutcome out{remote, std::nullopt};
  SyncTask& m = out.merged;
  bool overlap = false;
  // One field: the side that changed it, or both when they agree; false on a true overlap.
  const auto pick = [](const auto& b, const auto& l, const auto& r, auto& into) {
    if (l == r || l == b) {
      into = r;
    } else if (r == b) {
      into = l;
    } else {
      return false;
    }
    return true;
  };
  if (!pick(base.title, local.title, remote.title, m.title)) overlap = true;  // server's stays
  pick(base.completed, local.completed, remote.completed, m.completed);
  // The day and the carry-over tag move together.
  const auto day_of = [](const SyncTask& t) { return std::pair{t.date, t.original_date}; };
  auto day = day_of(remote);
  if (!pick(day_of(base), day_of(local), day_of(remote), day)) {
    // Both moved it, as two machines do that carry the same late task over: the later day.
    // std::optional orders none first, so a day beats none.
    day = local.date > remote.date ? day_of(local) : day_of(remote);
  }
  m.date = day.first;
  m.original_date = day.second;
  if (!pick(base.order_index, local.order_index, remote.order_index, m.order_index)) {
    m.order_index = remote.order_index;
  }
  m.created_at = remote.created_at;
  if (overlap) {
    SyncTask copy = local;
    copy.id = new_id();
    copy.title = local.title + std::string(kConflictCopyMark);
    out.local_copy = std::move(copy);
  }
  return out;
}

Status install_sync_schema(sqlite3* db) { return exec_script(db, kSchema); }

Status remove_sync_schema(sqlite3* db) {
  return exec_script(db,
                     "BEGIN IMMEDIATE;"
                     "DROP TRIGGER IF EXISTS sync_queue_on_insert;"
                     "DROP TRIGGER IF EXISTS sync_queue_on_update;"
                     "DROP TRIGGER IF EXISTS sync_queue_on_delete;"
                     "DROP TABLE IF EXISTS sync_queue;"
                     "DROP TABLE IF EXISTS sync_items;"
                     "DROP TABLE IF EXISTS sync_meta;"
                     "COMMIT;");
}

Status mark_for_reconcile(sqlite3* db, bool install) {
  if (!install && !has_sync_schema(db)) return ok_status();
  if (auto s = exec_script(db, kSchema); !s) return s;
  return exec(db, "INSERT OR REPLACE INTO sync_meta (key, value) VALUES ('reconcile', '1')");
}

int64_t pending_changes(sqlite3* db) {
  if (!has_sync_schema(db)) return 0;
  auto rows = query(db, "SELECT COUNT(*) FROM sync_queue");
  if (!rows || rows->empty()) return 0;
  return integer_of(rows->front()[0]).value_or(0);
}

DavResult<PassReport> run_sync_pass(sqlite3* db, DavClient& client, const std::string& list_url,
                                    int64_t now_ms) {
  return Pass(db, client, list_url, now_ms).run();
}

}  // namespace lumaro
