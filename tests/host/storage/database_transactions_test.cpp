// Every statement runs in autocommit mode: one that opens a transaction must not leave it open
// on a long-lived connection, where it would hold the database past the call. A batch runs
// its statements in one transaction of its own, all or nothing.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <utility>
#include <vector>

#include "storage/database.h"
#include "test_support.h"

namespace lumaro {
namespace {

using testing::call;
using testing::ScopedEnv;
using testing::TempDir;

// SAVEPOINT outside a transaction opens one just as BEGIN does, so it belongs in this list. The
// last entry ends in a comment after its semicolon: that still counts as one statement, and must
// be refused for the open transaction, not for the trailing text.
constexpr const char* kTransactionStatements[] = {
    "BEGIN", "BEGIN IMMEDIATE", "BEGIN EXCLUSIVE TRANSACTION", "SAVEPOINT s", "BEGIN; -- why not",
};

// The cases share one connection, so each also depends on the rollback before it. If one
// transaction stayed open, the next BEGIN would fail with SQLite's own nested-transaction error
// instead of the expected text.
TEST(StatementTransactions, ATransactionIsRolledBackAndRefused) {
  TempDir dir;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir.path() + "/t.db").c_str(), &db), SQLITE_OK);
  ASSERT_TRUE(run_statement(db, "CREATE TABLE t (v)", Json::array(), StatementKind::kExecute));

  for (const char* sql : kTransactionStatements) {
    // Both kinds are tried because the refusal must not depend on whether the caller wanted rows
    // or a change count.
    for (const auto kind : {StatementKind::kExecute, StatementKind::kSelect}) {
      const auto result = run_statement(db, sql, Json::array(), kind);
      ASSERT_FALSE(result.ok()) << sql;
      EXPECT_EQ(result.error(), "a statement may not leave a transaction open; it was rolled back");
      // sqlite3_get_autocommit gives nonzero when no transaction is open, so this asks the
      // connection itself and does not rely on the error text.
      EXPECT_TRUE(sqlite3_get_autocommit(db)) << sql << ": the connection is back in autocommit";
    }
  }
  // The next statement commits on its own, as before.
  ASSERT_TRUE(
      run_statement(db, "INSERT INTO t VALUES (1)", Json::array(), StatementKind::kExecute));
  EXPECT_TRUE(sqlite3_get_autocommit(db));
  // Ending a transaction that is not there stays SQLite's own error.
  const auto commit = run_statement(db, "COMMIT", Json::array(), StatementKind::kExecute);
  ASSERT_FALSE(commit.ok());
  EXPECT_NE(commit.error().find("no transaction is active"), std::string::npos) << commit.error();
  sqlite3_close(db);
}

// The same rule seen from outside: the statement goes through the bridge operations, and a second
// connection to the same file finds out whether a lock was left behind.
TEST(StatementTransactions, ACallThatBeginsATransactionLeavesTheDatabaseUnlocked) {
  TempDir dir;
  // The variable must be set before db_open runs, since the database file is expected below this
  // directory. Locals are destroyed in reverse order, so the directory outlives the objects that
  // use it.
  ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().c_str());
  Bridge bridge;
  Databases databases;
  databases.register_operations(bridge);
  const Answer opened = call(bridge, "db_open", {{"db", "sqlite:orvanel.db"}});
  ASSERT_TRUE(opened.ok) << opened.error;

  // A connection of its own, which waits for no lock: BEGIN IMMEDIATE fails at once while any
  // other connection holds a write transaction.
  sqlite3* outside = nullptr;
  ASSERT_EQ(sqlite3_open((dir.path() + "/app.lumaro.desktop/orvanel.db").c_str(), &outside),
            SQLITE_OK);
  for (const char* op : {"db_execute", "db_select"}) {
    const Answer a =
        call(bridge, op,
             {{"db", opened.value}, {"query", "BEGIN IMMEDIATE"}, {"values", Json::array()}});
    EXPECT_FALSE(a.ok) << op;
    // The probe takes the write lock and gives it back in one call, so the second round starts
    // unlocked. sqlite3_exec stops at the first error, so a refused BEGIN IMMEDIATE is what gets
    // returned.
    EXPECT_EQ(sqlite3_exec(outside, "BEGIN IMMEDIATE; ROLLBACK", nullptr, nullptr, nullptr),
              SQLITE_OK)
        << op << ": " << sqlite3_errmsg(outside);
  }
  sqlite3_close(outside);
}

// Building the string from pointer and length keeps the zero bytes a database file contains. A
// missing file gives a marker text, so it compares unequal to an empty one.
std::string file_bytes(const std::string& path) {
  g_autofree char* data = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(path.c_str(), &data, &size, nullptr)) return "(missing)";
  return {data, size};
}

// Opens a database through the bridge and fills table t with a=1 and b=2, the state each test
// starts from. Members are built in declaration order: dir_ has to precede xdg_, which reads its
// path.
class Batch : public ::testing::Test {
 protected:
  Batch() : xdg_("XDG_CONFIG_HOME", dir_.path().c_str()) {
    databases_.register_operations(bridge_);
    const Answer opened = call(bridge_, "db_open", {{"db", "sqlite:orvanel.db"}});
    // ASSERT_ macros return from the function and cannot be used in a constructor, hence EXPECT_
    // here.
    EXPECT_TRUE(opened.ok) << opened.error;
    // batch() sends db_ with each call, so it must be set before the table is made below.
    db_ = opened.value.get<std::string>();
    const Answer made = batch({{"CREATE TABLE t (k TEXT PRIMARY KEY, v)", {}},
                               {"INSERT INTO t VALUES ('a', 1), ('b', 2)", {}}});
    EXPECT_TRUE(made.ok) << made.error;
  }

  Answer batch(const std::vector<std::pair<std::string, Json>>& statements) {
    Json list = Json::array();
    for (const auto& [query, values] : statements) {
      // An empty {} in a test arrives here as a null Json and is sent as an empty array, so tests
      // can leave out values for statements without markers.
      list.push_back({{"query", query}, {"values", values.is_null() ? Json::array() : values}});
    }
    return call(bridge_, "db_batch", {{"db", db_}, {"statements", list}});
  }

  std::string path(const char* suffix = "") const {
    return dir_.path() + "/app.lumaro.desktop/orvanel.db" + suffix;
  }

  TempDir dir_;
  ScopedEnv xdg_;
  Bridge bridge_;
  Databases databases_;
  std::string db_;
};

TEST_F(Batch, AnswersEveryStatementInOrderAndCommitsThemTogether) {
  const Answer a = batch({{"INSERT INTO t VALUES (?, ?)", {"c", 3}},
                          {"SELECT k, v FROM t ORDER BY k", {}},
                          {"UPDATE t SET v = v * 10 WHERE k <> ?", {"a"}},
                          {"DELETE FROM t WHERE k = 'zz'", {}},
                          {"-- nothing", {}}});
  ASSERT_TRUE(a.ok) << a.error;
  // A change answers [rows changed, last inserted rowid] and a query answers its rows. The insert
  // is the third row, so [1,3]; the query sees it but not the later update; the update touches b
  // and c, so [2,3]. The last two change nothing, and the rowid stays 3.
  EXPECT_EQ(a.value, Json::parse(R"([[1,3],[{"k":"a","v":1},{"k":"b","v":2},{"k":"c","v":3}],[2,3],[0,3],[0,3]])"));
  const Answer after = batch({{"SELECT SUM(v) AS s FROM t", {}}});
  // 1 + 20 + 30 = 51 shows that both the insert and the update were committed.
  EXPECT_EQ(after.value, Json::parse(R"([[{"s":51}]])"));
  EXPECT_EQ(batch({}).value, Json::array()) << "an empty batch is an empty answer";
}

TEST_F(Batch, AFailingStatementLeavesTheFileExactlyAsItWas) {
  // Everything is in the main file, so that a change anywhere would show in its bytes.
  ASSERT_TRUE(call(bridge_, "db_execute",
                   {{"db", db_}, {"query", "PRAGMA wal_checkpoint(TRUNCATE)"}, {"values", Json::array()}})
                  .ok);
  // The write-ahead log is compared as well, because a committed change can sit there before it
  // reaches the main file.
  const std::string main_before = file_bytes(path()), wal_before = file_bytes(path("-wal"));

  // Entries are counted from 1 in the errors. Each case puts statements that succeed before the
  // one that fails, so there is work to undo: the first inserts c and zeroes the values, then hits
  // the existing key a at entry 3.
  const std::vector<std::pair<std::vector<std::pair<std::string, Json>>, std::string>> cases = {
      {{{"INSERT INTO t VALUES ('c', 3)", {}}, {"UPDATE t SET v = 0", {}},
        {"INSERT INTO t VALUES ('a', 9)", {}}},
       "entry 3: UNIQUE constraint failed: t.k"},
      {{{"DELETE FROM t", {}}, {"SELECT nope FROM t", {}}}, "entry 2: no such column: nope"},
      {{{"DELETE FROM t", {}}, {"INSERT INTO t VALUES (?, ?)", {"x"}}},
       "entry 2: the statement has 2 markers but 1 values were given"},
      {{{"DELETE FROM t", {}}, {"DELETE FROM t; DELETE FROM t", {}}},
       "entry 2: only one SQL statement may be run per call"},
      {{{"DELETE FROM t", {}}, {"ATTACH 'x.db' AS x", {}}}, "entry 2: too many attached"},
  };
  for (const auto& [statements, error] : cases) {
    const Answer a = batch(statements);
    ASSERT_FALSE(a.ok) << error;
    EXPECT_NE(a.error.find(error), std::string::npos) << a.error;
  }
  // A COMMIT let through here would make the preceding DELETE permanent, and a SAVEPOINT would
  // nest without any error from SQLite. The batch's own message is expected for all of these,
  // including those SQLite would refuse by itself.
  for (const char* control : {"BEGIN", "COMMIT", "END", "ROLLBACK", "SAVEPOINT s", "RELEASE s",
                              "ROLLBACK TO s", "BEGIN IMMEDIATE"}) {
    const Answer a = batch({{"DELETE FROM t", {}}, {control, {}}});
    ASSERT_FALSE(a.ok) << control;
    EXPECT_NE(a.error.find("entry 2: a batch begins and commits its own transaction"),
              std::string::npos)
        << control << ": " << a.error;
  }
  // Compared before the commits further down, which change the files. The query after it checks
  // what the connection itself sees, not just what is on disk.
  EXPECT_EQ(file_bytes(path()), main_before);
  EXPECT_EQ(file_bytes(path("-wal")), wal_before);
  EXPECT_EQ(call(bridge_, "db_select",
                 {{"db", db_}, {"query", "SELECT k, v FROM t ORDER BY k"}, {"values", Json::array()}})
                .value,
            Json::parse(R"([{"k":"a","v":1},{"k":"b","v":2}])"));
  // The connection is free again: the next batch and the next statement commit.
  EXPECT_TRUE(batch({{"INSERT INTO t VALUES ('c', 3)", {}}}).ok);
  EXPECT_TRUE(call(bridge_, "db_execute",
                   {{"db", db_}, {"query", "DELETE FROM t WHERE k = 'c'"}, {"values", Json::array()}})
                  .ok);
}

TEST_F(Batch, MalformedArgumentsAreRefusedBeforeAnythingRuns) {
  // In turn: no list, a string for a list, a string for an entry, a number for a query, an entry
  // without values, and an array as a bound value.
  for (const Json& statements :
       {Json(nullptr), Json("SELECT 1"), Json::array({"SELECT 1"}), Json::array({{{"query", 1}}}),
        Json::array({{{"query", "SELECT 1"}}}),
        Json::array({{{"query", "SELECT ?"}, {"values", {Json::array()}}}})}) {
    const Answer a = call(bridge_, "db_batch", {{"db", db_}, {"statements", statements}});
    EXPECT_FALSE(a.ok) << statements;
    EXPECT_NE(a.error.find("for db_batch"), std::string::npos) << a.error;
  }
  // The empty list is well formed, so the error can only concern the database name.
  const Answer unknown = call(bridge_, "db_batch", {{"db", "sqlite:other.db"}, {"statements", Json::array()}});
  EXPECT_EQ(unknown.error, "database sqlite:other.db is not loaded");
}

}  // namespace
}  // namespace lumaro
