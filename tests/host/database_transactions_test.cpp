// Every statement runs in autocommit mode: one that opens a transaction must not leave it open
// on the worker's long-lived connection, where it would hold the database past the call.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "bridge_fixture.h"
#include "database.h"

namespace lumaro {
namespace {

using testing::call;
using testing::ScopedEnv;
using testing::TempDir;

constexpr const char* kTransactionStatements[] = {
    "BEGIN", "BEGIN IMMEDIATE", "BEGIN EXCLUSIVE TRANSACTION", "SAVEPOINT s", "BEGIN; -- why not",
};

TEST(StatementTransactions, ATransactionIsRolledBackAndRefused) {
  TempDir dir;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir.path() + "/t.db").c_str(), &db), SQLITE_OK);
  ASSERT_TRUE(run_statement(db, "CREATE TABLE t (v)", Json::array(), StatementKind::kExecute));

  for (const char* sql : kTransactionStatements) {
    for (const auto kind : {StatementKind::kExecute, StatementKind::kSelect}) {
      const auto result = run_statement(db, sql, Json::array(), kind);
      ASSERT_FALSE(result.ok()) << sql;
      EXPECT_EQ(result.error(), "a statement may not leave a transaction open; it was rolled back");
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

TEST(StatementTransactions, ACallThatBeginsATransactionLeavesTheDatabaseUnlocked) {
  TempDir dir;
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
    EXPECT_EQ(sqlite3_exec(outside, "BEGIN IMMEDIATE; ROLLBACK", nullptr, nullptr, nullptr),
              SQLITE_OK)
        << op << ": " << sqlite3_errmsg(outside);
  }
  sqlite3_close(outside);
}

}  // namespace
}  // namespace lumaro
