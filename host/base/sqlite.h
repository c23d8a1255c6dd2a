// The host's one way to use SQLite: owned connections and statements, every connection opened
// the same way, and statements run with bound values.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace lumaro {

// How long a connection waits for another's lock before a statement fails with SQLITE_BUSY.
inline constexpr int kSqliteBusyTimeoutMs = 5000;

struct SqliteClose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using SqliteConnection = std::unique_ptr<sqlite3, SqliteClose>;

struct SqliteFinalize {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using SqliteStatement = std::unique_ptr<sqlite3_stmt, SqliteFinalize>;

using SqlValue = std::variant<std::nullptr_t, int64_t, double, std::string>;
using SqlRow = std::vector<SqlValue>;

// The connection's last error: its message and extended code.
std::string sqlite_error(sqlite3* db);

// Opens `path` with `flags` (SQLITE_OPEN_READWRITE by default; add SQLITE_OPEN_CREATE to make
// the file). Every connection is opened the same way: no mutex of its own (each is used by one
// thread at a time), the busy timeout, and no ATTACH, so that a statement can never open or
// write a file at a path it names (VACUUM INTO attaches its target too).
Result<SqliteConnection> open_sqlite(const std::string& path, int flags = SQLITE_OPEN_READWRITE);

// Prepares the first statement of `sql`.
Result<SqliteStatement> prepare_sql(sqlite3* db, std::string_view sql);

// Binds `values` to the statement's parameters ?1, ?2, … in order.
Status bind_sql(sqlite3* db, sqlite3_stmt* stmt, const std::vector<SqlValue>& values);

// Runs one statement with `args` and answers every row it gives. Text keeps NUL bytes.
Result<std::vector<SqlRow>> sql_query(sqlite3* db, std::string_view sql,
                                      const std::vector<SqlValue>& args = {});

// Runs one statement with `args` and answers the first column of its first row, or null when it
// gives none. Rows after the first are never read (PRAGMA integrity_check may give a hundred).
Result<SqlValue> sql_value(sqlite3* db, std::string_view sql,
                           const std::vector<SqlValue>& args = {});

// Runs one statement with `args`, discarding any rows.
Status sql_exec(sqlite3* db, std::string_view sql, const std::vector<SqlValue>& args = {});

// A column's value read leniently: text or "", an integer (a real is truncated) or none, a
// number or 0.
std::string sql_text(const SqlValue& value);
std::optional<int64_t> sql_integer(const SqlValue& value);
double sql_number(const SqlValue& value);

}  // namespace lumaro
