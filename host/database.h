// The page's database operations over the bridge: db_open, db_execute and db_select. Every
// statement runs on a worker thread, each worker with its own connection to the file.
#pragma once

#include <sqlite3.h>

#include <map>
#include <string>
#include <string_view>

#include "bridge.h"
#include "result.h"

namespace lumaro {

// The file name of a connection address "sqlite:<name>": split at the first ":", the engine
// must be "sqlite", and the name must be a plain file name (no "/", not "." or "..", no NUL)
// so that the database always lies in the configuration directory.
Result<std::string> parse_connection_address(std::string_view address);

// Creates the file as an empty WAL-mode database when nothing exists at `path`, then checks
// that it opens for reading and writing and that its structure is sound (quick_check), so a
// damaged file is refused before any statement can write to it. Runs on a worker thread.
Status prepare_database_file(const std::string& path);

enum class StatementKind { kExecute, kSelect };

// Runs one statement with `values` bound to its "?" markers, in autocommit mode, and answers
// as JSON text: kExecute [rows changed, last insert row id]; kSelect the rows as objects keyed
// by column name. `values` holds only null, numbers and texts.
Result<std::string> run_statement(sqlite3* db, const std::string& query, const Json& values,
                                  StatementKind kind);

// Checks a statement's `values` argument: an array of null, numbers and texts.
Status check_bound_values(const Json& values, std::string_view op);

class Databases {
 public:
  // Adds db_open, db_execute and db_select to the bridge. REQUIRES: `this` outlives `bridge`
  void register_operations(Bridge& bridge);

 private:
  void open(const Json& args, Reply& reply);
  void run(const Json& args, Reply& reply, StatementKind kind, std::string_view op);

  // Handle to database file path. Main thread only.
  std::map<std::string, std::string, std::less<>> open_;
};

}  // namespace lumaro
