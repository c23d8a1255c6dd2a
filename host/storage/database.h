// The page's database operations over the bridge: db_open, db_execute, db_select and db_batch.
// Everything that writes runs on one connection per file, one call after another in the order
// the calls were sent; reads run beside it on the worker threads, each after the writes sent
// before it.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "bridge/bridge.h"

namespace lumaro {

// The file name of a connection address "sqlite:<name>": split at the first ":", the engine
// must be "sqlite", and the name must be a plain file name (no "/", not "." or "..", no NUL)
// so that the database always lies in the configuration directory.
Result<std::string> parse_connection_address(std::string_view address);

// Creates the file as an empty WAL-mode database when nothing exists at `path`.
Status create_database_file(const std::string& path);

// Checks that the database's structure is sound (quick_check), so that a damaged file is
// refused before any statement can write to it.
Status check_structure(sqlite3* db);

enum class StatementKind { kExecute, kSelect };

// Runs one statement with `values` bound to its "?" markers, in autocommit mode, and answers
// as JSON text: kExecute [rows changed, last insert row id]; kSelect the rows as objects keyed
// by column name. `values` holds only null, numbers and texts.
Result<std::string> run_statement(sqlite3* db, const std::string& query, const Json& values,
                                  StatementKind kind);

// One entry of a batch.
struct BatchStatement {
  std::string query;
  Json values;
};

// Runs `statements` in one transaction that it begins and commits itself, and answers as JSON
// text with one result per statement: its rows when it returns columns, otherwise [rows
// changed, last insert row id]. On the first failure everything is rolled back and the error
// names the failing entry (counted from 1). Entries that begin, end or name transactions are
// refused. REQUIRES: `db` is in autocommit mode
Result<std::string> run_batch(sqlite3* db, const std::vector<BatchStatement>& statements);

// Checks a statement's `values` argument: an array of null, numbers and texts.
Status check_bound_values(const Json& values, std::string_view op);

class DatabaseFile;

class Databases : public Facility {
 public:
  Databases();
  ~Databases() override;
  Databases(const Databases&) = delete;
  Databases& operator=(const Databases&) = delete;

  // Adds db_open, db_execute, db_select and db_batch to the bridge.
  // REQUIRES: `this` outlives `bridge`
  void register_operations(Bridge& bridge) override;

  // Runs `work` with the writer's connection to the database file at `path` (an absolute
  // path), queued behind every write sent to that file before it, so that it never overlaps
  // the page's writes; `done` gets its result on the main thread. The file must exist.
  // REQUIRES: main thread
  void write_file(const std::string& path, std::function<Result<std::string>(sqlite3*)> work,
                  std::function<void(Result<std::string>)> done);

  // Called on the main thread after each db_execute and db_batch of the page that succeeded.
  void on_page_write(std::function<void()> listener) { page_wrote_ = std::move(listener); }

 private:
  struct Handles;

  void open(const Json& args, Reply& reply);
  void run(const Json& args, Reply& reply, StatementKind kind, std::string_view op);
  void batch(const Json& args, Reply& reply);
  // The open database under the handle in `args`, or null after answering the error.
  std::shared_ptr<DatabaseFile> find(const Json& args, Reply& reply, std::string_view op);

  // The answer of a page's write: the result, then the listener.
  std::function<void(Result<std::string>)> answer_write(Reply& reply);

  // Main thread only.
  std::shared_ptr<Handles> handles_;
  std::function<void()> page_wrote_;
};

}  // namespace lumaro
