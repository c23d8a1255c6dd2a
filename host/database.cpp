#include "database.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <glib.h>

#include "config_dir.h"
#include "worker.h"

namespace lumaro {
namespace {

constexpr int kBusyTimeoutMs = 5000;

std::string sqlite_error(sqlite3* db) {
  return std::string(sqlite3_errmsg(db)) + " (SQLite code " +
         std::to_string(sqlite3_extended_errcode(db)) + ")";
}

// Each worker thread keeps its own connection to each database file it has used, closed when
// the thread ends.
class ThreadConnections {
 public:
  ~ThreadConnections() {
    for (auto& [path, db] : connections_) sqlite3_close_v2(db);
  }

  Result<sqlite3*> get(const std::string& path) {
    if (auto it = connections_.find(path); it != connections_.end()) return it->second;
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    if (rc != SQLITE_OK) {
      std::string message = db != nullptr ? sqlite_error(db) : sqlite3_errstr(rc);
      sqlite3_close_v2(db);
      return Error{"cannot open " + path + ": " + message};
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // The database stays the one file db_open named: ATTACH (and VACUUM INTO, which attaches
    // its target) would open or write a file at any path a statement names.
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    connections_.emplace(path, db);
    return db;
  }

 private:
  std::map<std::string, sqlite3*> connections_;
};

thread_local ThreadConnections t_connections;

struct StatementDeleter {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// Select results are written straight to JSON text: building a value tree for a large plan
// costs far more than the query itself.
// Text as UTF-8 with every invalid sequence replaced by U+FFFD. NUL is valid text here (GLib's
// check refuses it), so each run between NULs is checked on its own.
std::string_view valid_utf8(std::string_view raw, std::string& storage) {
  if (g_utf8_validate_len(raw.data(), raw.size(), nullptr)) return raw;
  storage.clear();
  for (size_t start = 0;;) {
    const size_t nul = raw.find('\0', start);
    const std::string_view run = raw.substr(start, nul == std::string_view::npos ? nul : nul - start);
    g_autofree char* valid = g_utf8_make_valid(run.data(), static_cast<gssize>(run.size()));
    storage += valid;
    if (nul == std::string_view::npos) return storage;
    storage += '\0';
    start = nul + 1;
  }
}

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

namespace {

// Damage is found before anything is written: otherwise a statement that runs before the
// damaged page is reached could commit, and the file would change under a failed start.
Status check_structure(sqlite3* db) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &raw, nullptr) != SQLITE_OK) {
    return Error{sqlite_error(db)};
  }
  Statement stmt(raw);
  const int rc = sqlite3_step(stmt.get());
  if (rc != SQLITE_ROW) return Error{sqlite_error(db)};
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
  const std::string verdict = text != nullptr ? text : "";
  if (verdict == "ok") return ok_status();
  return Error{"database disk image is malformed: " + verdict};
}

}  // namespace

Status prepare_database_file(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return Error{"cannot reach " + path + ": " + std::strerror(errno)};
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                             nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    std::string message = rc == SQLITE_OK ? "" : (db ? sqlite_error(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    if (rc != SQLITE_OK) return Error{"cannot create " + path + ": " + message};
  }
  auto db = t_connections.get(path);
  if (!db) return Error{db.error()};
  return check_structure(*db);
}

Result<std::string> run_statement(sqlite3* db, const std::string& query, const Json& values,
                                  StatementKind kind) {
  if (query.find('\0') != std::string::npos) {
    return Error{"the statement contains a NUL character"};
  }
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db, query.c_str(), static_cast<int>(query.size()) + 1, &raw, &tail) !=
      SQLITE_OK) {
    return Error{sqlite_error(db)};
  }
  Statement stmt(raw);
  if (tail != nullptr && *tail != '\0' && holds_another_statement(db, tail)) {
    return Error{"only one SQL statement may be run per call"};
  }
  if (stmt == nullptr) {  // nothing but white space or comments
    if (kind == StatementKind::kSelect) return std::string("[]");
    return Json::array({0, sqlite3_last_insert_rowid(db)}).dump();
  }
  if (auto bound = bind_values(db, stmt.get(), values); !bound) return Error{bound.error()};

  const int64_t changes_before = sqlite3_total_changes64(db);
  const int columns = sqlite3_column_count(stmt.get());
  // Each row's member names, escaped once.
  std::vector<std::string> names;
  for (int i = 0; kind == StatementKind::kSelect && i < columns; ++i) {
    std::string name = i == 0 ? "{" : ",";
    append_json_string(name, sqlite3_column_name(stmt.get(), i));
    names.push_back(name + ":");
  }
  std::string rows = "[";
  rows.reserve(1 << 16);
  for (;;) {
    const int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return Error{sqlite_error(db)};
    if (kind != StatementKind::kSelect) continue;
    if (rows.size() > 1) rows += ',';
    for (int i = 0; i < columns; ++i) {
      rows += names[static_cast<size_t>(i)];
      append_column(rows, stmt.get(), i);
    }
    rows += columns > 0 ? "}" : "{}";
  }
  // Each call stands alone: a transaction the statement opened (BEGIN, SAVEPOINT) would keep
  // this worker's connection, and with it the database, locked past the call.
  if (!sqlite3_get_autocommit(db)) {
    stmt.reset();
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return Error{"a statement may not leave a transaction open; it was rolled back"};
  }
  if (kind == StatementKind::kSelect) return rows + "]";
  // sqlite3_changes() keeps the count of the last INSERT, UPDATE or DELETE, so a statement
  // that changed nothing (CREATE TABLE, say) must not report it again.
  const int64_t changed = sqlite3_total_changes64(db) == changes_before ? 0 : sqlite3_changes64(db);
  return Json::array({changed, sqlite3_last_insert_rowid(db)}).dump();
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

void Databases::register_operations(Bridge& bridge) {
  bridge.add("db_open", [this](const Json& args, Reply& reply) { open(args, reply); });
  bridge.add("db_execute", [this](const Json& args, Reply& reply) {
    run(args, reply, StatementKind::kExecute, "db_execute");
  });
  bridge.add("db_select", [this](const Json& args, Reply& reply) {
    run(args, reply, StatementKind::kSelect, "db_select");
  });
}

void Databases::open(const Json& args, Reply& reply) {
  auto address = text_arg(args, "db", "db_open");
  if (!address) return reply.reject(address.error());
  auto name = parse_connection_address(*address);
  if (!name) return reply.reject(name.error());

  auto shared = std::make_shared<Reply>(std::move(reply));
  auto path = std::make_shared<std::string>();
  run_in_background(
      [name = *name, path]() -> Result<Json> {
        auto dir = app_config_dir();
        if (!dir) return Error{dir.error()};
        if (auto made = make_directories(*dir); !made) return Error{made.error()};
        *path = *dir + "/" + name;
        if (auto ready = prepare_database_file(*path); !ready) return Error{ready.error()};
        return Json(nullptr);
      },
      [this, shared, path, handle = *address](Result<Json> result) {
        if (!result) return shared->reject(result.error());
        open_.insert_or_assign(handle, *path);
        shared->resolve(handle);
      });
}

void Databases::run(const Json& args, Reply& reply, StatementKind kind, std::string_view op) {
  auto handle = text_arg(args, "db", op);
  if (!handle) return reply.reject(handle.error());
  auto query = text_arg(args, "query", op);
  if (!query) return reply.reject(query.error());
  const auto values = args.find("values");
  if (values == args.end()) return reply.reject(invalid_argument("values", op, "an array").message);
  if (auto ok = check_bound_values(*values, op); !ok) return reply.reject(ok.error());

  const auto it = open_.find(*handle);
  if (it == open_.end()) return reply.reject("database " + *handle + " is not loaded");

  auto text = std::make_shared<std::string>();
  auto shared = std::make_shared<Reply>(std::move(reply));
  run_in_background(
      [path = it->second, query = std::move(*query), values = *values, kind, text]() -> Result<Json> {
        auto db = t_connections.get(path);
        if (!db) return Error{db.error()};
        auto result = run_statement(*db, query, values, kind);
        if (!result) return Error{result.error()};
        *text = std::move(result).value();
        return Json(nullptr);
      },
      [shared, text](Result<Json> result) {
        if (!result) return shared->reject(result.error());
        shared->resolve_json_text(std::move(*text));
      });
}

}  // namespace lumaro
