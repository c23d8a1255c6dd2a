/*
 * Wraps the SQLite C interface so that failures come back as values with a readable text. Queries
 * pass through one path: the text is prepared, the arguments are bound by position, and the rows
 * are stepped and copied into values that no longer depend on the statement. The last three
 * functions read such values leniently, giving a fallback instead of an error when the type does
 * not fit.
 */
#include "base/sqlite.h"

#include <type_traits>

namespace lumaro {

// Reads the connection's latest error, so call it before another call on `db` replaces that.
std::string sqlite_error(sqlite3* db) {
  return std::string(sqlite3_errmsg(db)) + " (SQLite code " +
         std::to_string(sqlite3_extended_errcode(db)) + ")";
}

Result<SqliteConnection> open_sqlite(const std::string& path, int flags) {
  sqlite3* raw = nullptr;
  // SQLITE_OPEN_NOMUTEX leaves out SQLite's own locking, so two threads must not use the
  // connection at the same time.
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  // SQLite usually hands out a handle even when opening fails, so it is wrapped before `rc` is
  // checked. The handle is null only when none could be allocated, and then the text comes from
  // the code alone.
  SqliteConnection db(raw);
  if (rc != SQLITE_OK) {
    return Error{"cannot open " + path + ": " +
                 (raw != nullptr ? sqlite_error(raw) : std::string(sqlite3_errstr(rc)))};
  }
  sqlite3_busy_timeout(raw, kSqliteBusyTimeoutMs);
  // With a limit of zero, ATTACH fails on this connection.
  sqlite3_limit(raw, SQLITE_LIMIT_ATTACHED, 0);
  return db;
}

Result<SqliteStatement> prepare_sql(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) !=
      SQLITE_OK) {
    return Error{sqlite_error(db)};
  }
  // Empty text or a lone comment prepares successfully but yields no statement.
  if (raw == nullptr) return Error{"no statement in the text"};
  return SqliteStatement(raw);
}

// Too many values is an error from SQLite; parameters left without a value read as NULL.
Status bind_sql(sqlite3* db, sqlite3_stmt* stmt, const std::vector<SqlValue>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    // SQLite numbers parameters from 1, so values[0] goes to parameter 1.
    const int at = static_cast<int>(i + 1);
    const int rc = std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) {
            return sqlite3_bind_null(stmt, at);
          } else if constexpr (std::is_same_v<T, int64_t>) {
            return sqlite3_bind_int64(stmt, at, v);
          } else if constexpr (std::is_same_v<T, double>) {
            return sqlite3_bind_double(stmt, at, v);
          } else {
            // SQLITE_TRANSIENT makes SQLite copy the text, so `values` need not live until the
            // statement is stepped.
            return sqlite3_bind_text64(stmt, at, v.data(), v.size(), SQLITE_TRANSIENT,
                                       SQLITE_UTF8);
          }
        },
        values[i]);
    if (rc != SQLITE_OK) return Error{sqlite_error(db)};
  }
  return ok_status();
}

namespace {

SqlValue column_value(sqlite3_stmt* stmt, int c) {
  switch (sqlite3_column_type(stmt, c)) {
    case SQLITE_INTEGER:
      return static_cast<int64_t>(sqlite3_column_int64(stmt, c));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, c);
    case SQLITE_NULL:
      return nullptr;
    default: {
      // Text and blobs both end up here. The text is fetched before its size because fetching may
      // convert the value; the explicit size keeps embedded NUL bytes.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
      return std::string(text != nullptr ? text : "",
                         static_cast<size_t>(sqlite3_column_bytes(stmt, c)));
    }
  }
}

// Prepares `sql` and binds `args`.
Result<SqliteStatement> prepare_bound(sqlite3* db, std::string_view sql,
                                      const std::vector<SqlValue>& args) {
  auto stmt = prepare_sql(db, sql);
  if (!stmt) return Error{stmt.error()};
  if (auto bound = bind_sql(db, stmt->get(), args); !bound) return Error{bound.error()};
  return stmt;
}

}  // namespace

Result<std::vector<SqlRow>> sql_query(sqlite3* db, std::string_view sql,
                                      const std::vector<SqlValue>& args) {
  auto stmt = prepare_bound(db, sql, args);
  if (!stmt) return Error{stmt.error()};
  sqlite3_stmt* raw = stmt->get();
  std::vector<SqlRow> rows;
  for (;;) {
    const int rc = sqlite3_step(raw);
    if (rc == SQLITE_DONE) break;
    // An error partway through discards the rows read so far.
    if (rc != SQLITE_ROW) return Error{sqlite_error(db)};
    SqlRow row;
    for (int c = 0; c < sqlite3_column_count(raw); ++c) row.push_back(column_value(raw, c));
    rows.push_back(std::move(row));
  }
  return rows;
}

// Steps once and takes the first column, leaving further rows unread. No row and a stored NULL
// both give nullptr, so callers cannot tell them apart.
Result<SqlValue> sql_value(sqlite3* db, std::string_view sql, const std::vector<SqlValue>& args) {
  auto stmt = prepare_bound(db, sql, args);
  if (!stmt) return Error{stmt.error()};
  const int rc = sqlite3_step(stmt->get());
  if (rc == SQLITE_DONE) return SqlValue(nullptr);
  if (rc != SQLITE_ROW) return Error{sqlite_error(db)};
  return column_value(stmt->get(), 0);
}

Status sql_exec(sqlite3* db, std::string_view sql, const std::vector<SqlValue>& args) {
  // Going through sql_query steps the statement to its end, even when it returns rows.
  auto rows = sql_query(db, sql, args);
  if (!rows) return Error{rows.error()};
  return ok_status();
}

// Numbers are not formatted: an integer 5 gives an empty string.
std::string sql_text(const SqlValue& value) {
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  return {};
}

std::optional<int64_t> sql_integer(const SqlValue& value) {
  if (const auto* i = std::get_if<int64_t>(&value)) return *i;
  // The cast drops the fraction, so 2.9 gives 2 and -2.9 gives -2.
  if (const auto* d = std::get_if<double>(&value)) return static_cast<int64_t>(*d);
  return std::nullopt;
}

// Text and NULL give 0, and integers beyond 2^53 may be rounded.
double sql_number(const SqlValue& value) {
  if (const auto* d = std::get_if<double>(&value)) return *d;
  if (const auto* i = std::get_if<int64_t>(&value)) return static_cast<double>(*i);
  return 0;
}

}  // namespace lumaro
