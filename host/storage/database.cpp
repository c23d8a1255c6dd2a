#include "storage/database.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <glib.h>

#include "base/config_dir.h"
#include "base/sqlite.h"
#include "base/utf8.h"
#include "base/worker.h"

namespace lumaro {
namespace {

// Each worker thread keeps its own reading connection to each database file it has used,
// closed when the thread ends. The database stays the one file db_open named: open_sqlite
// allows no ATTACH, so no statement can open or write a file at a path it names.
class ThreadConnections {
 public:
  Result<sqlite3*> get(const std::string& path) {
    if (auto it = connections_.find(path); it != connections_.end()) return it->second.get();
    auto db = open_sqlite(path);
    if (!db) return Error{db.error()};
    return connections_.emplace(path, std::move(*db)).first->second.get();
  }

 private:
  std::map<std::string, SqliteConnection> connections_;
};

thread_local ThreadConnections t_connections;

// Select results are written straight to JSON text: building a value tree for a large plan
// costs far more than the query itself.
void append_json_string(std::string& out, std::string_view text) {
  std::string fixed;
  const std::string_view raw = valid_utf8(text, fixed);
  // Everything beyond ASCII is written as \u escapes: the page then holds the text as a one-
  // byte string, which crosses to it and parses about twice as fast.
  static constexpr char kHex[] = "0123456789abcdef";
  auto escape_unit = [&out](unsigned unit) {
    const char buf[6] = {'\\', 'u', kHex[(unit >> 12) & 15], kHex[(unit >> 8) & 15],
                         kHex[(unit >> 4) & 15], kHex[unit & 15]};
    out.append(buf, 6);
  };
  out += '"';
  const char* p = raw.data();
  const char* const end = raw.data() + raw.size();
  while (p < end) {
    // Plain ASCII goes over in one piece.
    const char* run = p;
    while (p < end) {
      const auto c = static_cast<unsigned char>(*p);
      if (c >= 0x80 || c < 0x20 || c == '"' || c == '\\') break;
      ++p;
    }
    out.append(run, static_cast<size_t>(p - run));
    if (p == end) break;
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x80) {
      const gunichar u = g_utf8_get_char(p);
      p = g_utf8_next_char(p);
      if (u >= 0x10000) {
        escape_unit(0xd800 + ((u - 0x10000) >> 10));
        escape_unit(0xdc00 + ((u - 0x10000) & 0x3ff));
      } else {
        escape_unit(u);
      }
    } else {
      ++p;
      if (c < 0x20) {
        escape_unit(c);
      } else {
        out += '\\';
        out += static_cast<char>(c);
      }
    }
  }
  out += '"';
}

template <typename T>
void append_number(std::string& out, T value) {
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, ec == std::errc() ? end : buf);
}

void append_column(std::string& out, sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      append_number(out, static_cast<int64_t>(sqlite3_column_int64(stmt, i)));
      return;
    case SQLITE_FLOAT: {
      const double v = sqlite3_column_double(stmt, i);
      if (!std::isfinite(v)) {
        out += "null";
        return;
      }
      const size_t start = out.size();
      append_number(out, v);
      // A REAL stays recognisable as one: 1 is written 1.0.
      if (out.find_first_of(".eE", start) == std::string::npos) out += ".0";
      return;
    }
    case SQLITE_TEXT:
      append_json_string(out, {reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                               static_cast<size_t>(sqlite3_column_bytes(stmt, i))});
      return;
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, i));
      const int size = sqlite3_column_bytes(stmt, i);
      out += '[';
      for (int b = 0; b < size; ++b) {
        if (b > 0) out += ',';
        append_number(out, static_cast<unsigned>(bytes[b]));
      }
      out += ']';
      return;
    }
    default:
      out += "null";
  }
}

Status bind_values(sqlite3* db, sqlite3_stmt* stmt, const Json& values) {
  const int markers = sqlite3_bind_parameter_count(stmt);
  if (static_cast<size_t>(markers) != values.size()) {
    return Error{"the statement has " + std::to_string(markers) + " markers but " +
                 std::to_string(values.size()) + " values were given"};
  }
  for (int i = 0; i < markers; ++i) {
    const Json& v = values[static_cast<size_t>(i)];
    int rc = SQLITE_OK;
    if (v.is_null()) {
      rc = sqlite3_bind_null(stmt, i + 1);
    } else if (v.is_string()) {
      const auto& text = v.get_ref<const std::string&>();
      rc = sqlite3_bind_text64(stmt, i + 1, text.data(), text.size(), SQLITE_TRANSIENT,
                               SQLITE_UTF8);
    } else {
      // Numbers bind as 64-bit floats; INTEGER affinity stores whole numbers as integers.
      rc = sqlite3_bind_double(stmt, i + 1, v.get<double>());
    }
    if (rc != SQLITE_OK) return Error{sqlite_error(db)};
  }
  return ok_status();
}

// True when `rest` holds another statement (anything but white space and comments).
bool holds_another_statement(sqlite3* db, const char* rest) {
  sqlite3_stmt* next = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db, rest, -1, &next, &tail);
  sqlite3_finalize(next);
  return rc != SQLITE_OK || next != nullptr;
}


// Prepares the one statement in `query`; null for a text of nothing but white space and
// comments. A second statement in the text is refused.
Result<SqliteStatement> prepare_one(sqlite3* db, const std::string& query) {
  if (query.find('\0') != std::string::npos) {
    return Error{"the statement contains a NUL character"};
  }
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db, query.c_str(), static_cast<int>(query.size()) + 1, &raw, &tail) !=
      SQLITE_OK) {
    return Error{sqlite_error(db)};
  }
  SqliteStatement stmt(raw);
  if (tail != nullptr && *tail != '\0' && holds_another_statement(db, tail)) {
    return Error{"only one SQL statement may be run per call"};
  }
  return stmt;
}

// Steps a prepared and bound statement to its end and answers as run_statement does.
Result<std::string> collect(sqlite3* db, sqlite3_stmt* stmt, StatementKind kind) {
  const int64_t changes_before = sqlite3_total_changes64(db);
  const int columns = sqlite3_column_count(stmt);
  // Each row's member names, escaped once.
  std::vector<std::string> names;
  for (int i = 0; kind == StatementKind::kSelect && i < columns; ++i) {
    std::string name = i == 0 ? "{" : ",";
    append_json_string(name, sqlite3_column_name(stmt, i));
    names.push_back(name + ":");
  }
  std::string rows = "[";
  if (kind == StatementKind::kSelect) rows.reserve(1 << 16);
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return Error{sqlite_error(db)};
    if (kind != StatementKind::kSelect) continue;
    if (rows.size() > 1) rows += ',';
    for (int i = 0; i < columns; ++i) {
      rows += names[static_cast<size_t>(i)];
      append_column(rows, stmt, i);
    }
    rows += columns > 0 ? "}" : "{}";
  }
  if (kind == StatementKind::kSelect) return rows + "]";
  // sqlite3_changes() keeps the count of the last INSERT, UPDATE or DELETE, so a statement
  // that changed nothing (CREATE TABLE, say) must not report it again.
  const int64_t changed = sqlite3_total_changes64(db) == changes_before ? 0 : sqlite3_changes64(db);
  return Json::array({changed, sqlite3_last_insert_rowid(db)}).dump();
}

std::string empty_result(sqlite3* db, StatementKind kind) {
  if (kind == StatementKind::kSelect) return "[]";
  return Json::array({0, sqlite3_last_insert_rowid(db)}).dump();
}

// Refuses, at preparation, statements that begin, end or name a transaction.
int refuse_transaction_control(void* refused, int action, const char*, const char*, const char*,
                               const char*) {
  if (action == SQLITE_TRANSACTION || action == SQLITE_SAVEPOINT) {
    *static_cast<bool*>(refused) = true;
    return SQLITE_DENY;
  }
  return SQLITE_OK;
}

}  // namespace

Result<std::string> parse_connection_address(std::string_view address) {
  const auto colon = address.find(':');
  if (colon == std::string_view::npos || address.substr(0, colon) != "sqlite") {
    return Error{"invalid connection address: " + std::string(address)};
  }
  const std::string_view name = address.substr(colon + 1);
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return Error{"invalid connection address: " + std::string(address) +
                 " (a plain file name is expected after \"sqlite:\")"};
  }
  return std::string(name);
}

// Damage is found before anything is written: otherwise a statement that runs before the
// damaged page is reached could commit, and the file would change under a failed start.
Status check_structure(sqlite3* db) {
  auto answer = sql_value(db, "PRAGMA quick_check(1)");
  if (!answer) return Error{answer.error()};
  const std::string verdict = sql_text(*answer);
  if (verdict == "ok") return ok_status();
  return Error{"数据库文件已损坏：" + verdict};
}

Status create_database_file(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return ok_status();
  if (errno != ENOENT) return Error{"无法访问 " + path + "：" + std::strerror(errno)};
  auto db = open_sqlite(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!db) return Error{db.error()};
  if (auto wal = sql_exec(db->get(), "PRAGMA journal_mode=WAL"); !wal) {
    return Error{"无法创建 " + path + "：" + wal.error()};
  }
  return ok_status();
}

namespace {

// run_statement once the statement is prepared.
Result<std::string> run_prepared(sqlite3* db, SqliteStatement stmt, const Json& values,
                                 StatementKind kind) {
  if (stmt == nullptr) return empty_result(db, kind);
  if (auto bound = bind_values(db, stmt.get(), values); !bound) return Error{bound.error()};
  auto result = collect(db, stmt.get(), kind);
  // Each call stands alone: a transaction the statement opened (BEGIN, SAVEPOINT) would keep
  // the connection, and with it the database, locked past the call.
  if (!sqlite3_get_autocommit(db)) {
    stmt.reset();
    (void)sql_exec(db, "ROLLBACK");
    return Error{"a statement may not leave a transaction open; it was rolled back"};
  }
  return result;
}

}  // namespace

Result<std::string> run_statement(sqlite3* db, const std::string& query, const Json& values,
                                  StatementKind kind) {
  auto stmt = prepare_one(db, query);
  if (!stmt) return Error{stmt.error()};
  return run_prepared(db, std::move(*stmt), values, kind);
}

Result<std::string> run_batch(sqlite3* db, const std::vector<BatchStatement>& statements) {
  if (auto begun = sql_exec(db, "BEGIN IMMEDIATE"); !begun) return Error{begun.error()};
  bool refused = false;
  sqlite3_set_authorizer(db, refuse_transaction_control, &refused);
  std::string results = "[";
  std::optional<Error> failure;
  for (size_t i = 0; i < statements.size() && !failure; ++i) {
    const std::string entry = "entry " + std::to_string(i + 1) + ": ";
    refused = false;
    auto stmt = prepare_one(db, statements[i].query);
    if (!stmt) {
      failure = Error{entry + (refused ? "a batch begins and commits its own transaction; "
                                         "statements that control transactions are refused"
                                       : stmt.error())};
      break;
    }
    const StatementKind kind = *stmt != nullptr && sqlite3_column_count(stmt->get()) > 0
                                   ? StatementKind::kSelect
                                   : StatementKind::kExecute;
    Result<std::string> result = empty_result(db, kind);
    if (*stmt != nullptr) {
      if (auto bound = bind_values(db, stmt->get(), statements[i].values); !bound) {
        result = Error{bound.error()};
      } else {
        result = collect(db, stmt->get(), kind);
      }
    }
    if (!result) {
      failure = Error{entry + result.error()};
      break;
    }
    if (i > 0) results += ',';
    results += *result;
  }
  sqlite3_set_authorizer(db, nullptr, nullptr);
  if (!failure) {
    if (auto committed = sql_exec(db, "COMMIT"); !committed) failure = Error{committed.error()};
  }
  if (failure) {
    // Ignoring errors on purpose: a failed COMMIT may have ended the transaction already.
    if (!sqlite3_get_autocommit(db)) (void)sql_exec(db, "ROLLBACK");
    return *failure;
  }
  return results + "]";
}

Status check_bound_values(const Json& values, std::string_view op) {
  if (!values.is_array()) return invalid_argument("values", op, "an array");
  for (const auto& v : values) {
    if (!v.is_null() && !v.is_string() && !v.is_number()) {
      return invalid_argument("values", op, "an array of null, numbers and texts");
    }
  }
  return ok_status();
}

// One database file: a writer thread with its own connection runs every call that writes, one
// after another in the order they were queued; reads run on the worker pool, each released
// once the writes queued before it are done.
class DatabaseFile {
 public:
  // The writer's connection, opened at its first use. Writer thread only.
  class Writer {
   public:
    explicit Writer(std::string path) : path_(std::move(path)) {}

    Result<sqlite3*> connection() {
      if (db_ == nullptr) {
        auto db = open_sqlite(path_);
        if (!db) return Error{db.error()};
        db_ = std::move(*db);
      }
      return db_.get();
    }

   private:
    std::string path_;
    SqliteConnection db_;
  };

  using Work = std::function<Result<std::string>(Writer&)>;
  using Done = std::function<void(Result<std::string>)>;

  explicit DatabaseFile(std::string path)
      : path_(std::move(path)), thread_([this] { loop(); }) {}

  // Runs what is queued, then ends the writer.
  ~DatabaseFile() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_one();
    thread_.join();
  }

  const std::string& path() const { return path_; }

  // Queues `work` behind everything queued before; `done` gets its result on the main context.
  void write(Work work, Done done) {
    {
      std::lock_guard lock(mutex_);
      ++writes_waiting_;
      entries_.push_back({[work = std::move(work), done = std::move(done)](Writer& writer) mutable {
                            auto result = std::make_shared<Result<std::string>>(work(writer));
                            post_to_main([done = std::move(done), result] {
                              done(std::move(*result));
                            });
                          },
                          true});
    }
    ready_.notify_one();
  }

  // Runs `work` on a worker thread once the writes queued before it are done.
  void read(std::function<Result<std::string>()> work, Done done) {
    std::unique_lock lock(mutex_);
    if (writes_waiting_ == 0) {
      lock.unlock();
      run_in_background<std::string>(std::move(work), std::move(done));
      return;
    }
    entries_.push_back({[work = std::move(work), done = std::move(done)](Writer&) mutable {
                          run_in_background<std::string>(std::move(work), std::move(done));
                        },
                        false});
  }

 private:
  struct Entry {
    std::function<void(Writer&)> run;
    bool writes;
  };

  void loop() {
    Writer writer(path_);
    for (;;) {
      Entry entry;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return stopping_ || !entries_.empty(); });
        if (entries_.empty()) return;  // stopping, and everything queued has run
        entry = std::move(entries_.front());
        entries_.pop_front();
      }
      entry.run(writer);
      if (entry.writes) {
        std::lock_guard lock(mutex_);
        --writes_waiting_;
      }
    }
  }

  const std::string path_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Entry> entries_;
  int writes_waiting_ = 0;  // queued or running
  bool stopping_ = false;
  std::thread thread_;  // last: it starts with everything above in place
};

// What is open: handles to their files, and every file by path. Main thread only.
struct Databases::Handles {
  std::map<std::string, std::shared_ptr<DatabaseFile>, std::less<>> by_handle;
  std::map<std::string, std::shared_ptr<DatabaseFile>> by_path;
};

namespace {

// The answer of a database call: a result that is JSON text already, or an error.
DatabaseFile::Done answer_with(Reply& reply) {
  auto shared = std::make_shared<Reply>(std::move(reply));
  return [shared](Result<std::string> result) {
    if (!result) return shared->reject(result.error());
    shared->resolve_json_text(std::move(result).value());
  };
}

Result<std::vector<BatchStatement>> decode_batch(const Json& args) {
  constexpr std::string_view kOp = "db_batch";
  const auto list = args.find("statements");
  const auto bad = invalid_argument("statements", kOp, "an array of {query: text, values: array}");
  if (list == args.end() || !list->is_array()) return bad;
  std::vector<BatchStatement> out;
  out.reserve(list->size());
  for (const auto& entry : *list) {
    if (!entry.is_object()) return bad;
    auto query = text_arg(entry, "query", kOp);
    const auto values = entry.find("values");
    if (!query || values == entry.end()) return bad;
    if (auto ok = check_bound_values(*values, kOp); !ok) return Error{ok.error()};
    out.push_back({std::move(*query), *values});
  }
  return out;
}

}  // namespace

Databases::Databases() : handles_(std::make_shared<Handles>()) {}

// Each file's writer finishes what is queued before it ends.
Databases::~Databases() = default;

void Databases::register_operations(Bridge& bridge) {
  bridge.add("db_open", [this](const Json& args, Reply& reply) { open(args, reply); });
  bridge.add("db_execute", [this](const Json& args, Reply& reply) {
    run(args, reply, StatementKind::kExecute, "db_execute");
  });
  bridge.add("db_select", [this](const Json& args, Reply& reply) {
    run(args, reply, StatementKind::kSelect, "db_select");
  });
  bridge.add("db_batch", [this](const Json& args, Reply& reply) { batch(args, reply); });
}

void Databases::open(const Json& args, Reply& reply) {
  auto address = text_arg(args, "db", "db_open");
  if (!address) return reply.reject(address.error());
  auto name = parse_connection_address(*address);
  if (!name) return reply.reject(name.error());
  auto dir = app_config_dir();
  if (!dir) return reply.reject(dir.error());

  const std::string path = *dir + "/" + *name;
  auto& file = handles_->by_path[path];
  if (!file) file = std::make_shared<DatabaseFile>(path);
  // Queued like a write: statements sent after it run once it is done.
  auto answer = answer_with(reply);
  file->write(
      [dir = *dir, path, handle = *address](DatabaseFile::Writer& writer) -> Result<std::string> {
        if (auto made = make_directories(dir); !made) return Error{made.error()};
        if (auto created = create_database_file(path); !created) return Error{created.error()};
        auto db = writer.connection();
        if (!db) return Error{db.error()};
        if (auto sound = check_structure(*db); !sound) return Error{sound.error()};
        return Json(handle).dump();
      },
      [handles = std::weak_ptr<Handles>(handles_), handle = *address, path,
       answer](Result<std::string> result) {
        auto open = handles.lock();
        if (result && open) open->by_handle.insert_or_assign(handle, open->by_path.at(path));
        answer(std::move(result));
      });
}

void Databases::write_file(const std::string& path,
                           std::function<Result<std::string>(sqlite3*)> work,
                           std::function<void(Result<std::string>)> done) {
  auto& file = handles_->by_path[path];
  if (!file) file = std::make_shared<DatabaseFile>(path);
  file->write(
      [work = std::move(work)](DatabaseFile::Writer& writer) -> Result<std::string> {
        auto db = writer.connection();
        if (!db) return Error{db.error()};
        return work(*db);
      },
      std::move(done));
}

std::shared_ptr<DatabaseFile> Databases::find(const Json& args, Reply& reply,
                                              std::string_view op) {
  auto handle = text_arg(args, "db", op);
  if (!handle) {
    reply.reject(handle.error());
    return nullptr;
  }
  const auto it = handles_->by_handle.find(*handle);
  if (it == handles_->by_handle.end()) {
    reply.reject("database " + *handle + " is not loaded");
    return nullptr;
  }
  return it->second;
}

void Databases::run(const Json& args, Reply& reply, StatementKind kind, std::string_view op) {
  auto query = text_arg(args, "query", op);
  if (!query) return reply.reject(query.error());
  const auto values = args.find("values");
  if (values == args.end()) return reply.reject(invalid_argument("values", op, "an array").message);
  if (auto ok = check_bound_values(*values, op); !ok) return reply.reject(ok.error());
  auto file = find(args, reply, op);
  if (!file) return;

  auto on_writer = [query = *query, values = *values, kind](DatabaseFile::Writer& writer)
      -> Result<std::string> {
    auto db = writer.connection();
    if (!db) return Error{db.error()};
    return run_statement(*db, query, values, kind);
  };
  if (kind == StatementKind::kExecute) return file->write(std::move(on_writer), answer_write(reply));

  // A select reads beside the writer, unless its statement turns out to write: then it is
  // queued for the writer, behind the writes queued by then.
  auto writes = std::make_shared<bool>(false);
  file->read(
      [path = file->path(), query = *query, values = *values, writes]() -> Result<std::string> {
        auto db = t_connections.get(path);
        if (!db) return Error{db.error()};
        auto stmt = prepare_one(*db, query);
        if (!stmt) return Error{stmt.error()};
        if (*stmt != nullptr && !sqlite3_stmt_readonly(stmt->get())) {
          *writes = true;
          return std::string();
        }
        return run_prepared(*db, std::move(*stmt), values, StatementKind::kSelect);
      },
      [file = std::weak_ptr<DatabaseFile>(file), writes, on_writer = std::move(on_writer),
       answer = answer_with(reply)](Result<std::string> result) {
        auto writer = file.lock();
        if (*writes && writer) return writer->write(on_writer, answer);
        answer(std::move(result));
      });
}

void Databases::batch(const Json& args, Reply& reply) {
  auto statements = decode_batch(args);
  if (!statements) return reply.reject(statements.error());
  auto file = find(args, reply, "db_batch");
  if (!file) return;
  file->write(
      [statements = std::move(*statements)](DatabaseFile::Writer& writer) -> Result<std::string> {
        auto db = writer.connection();
        if (!db) return Error{db.error()};
        return run_batch(*db, statements);
      },
      answer_write(reply));
}

std::function<void(Result<std::string>)> Databases::answer_write(Reply& reply) {
  return [answer = answer_with(reply), listener = page_wrote_](Result<std::string> result) {
    const bool written = result.ok();
    answer(std::move(result));
    if (written && listener) listener();
  };
}

}  // namespace lumaro
