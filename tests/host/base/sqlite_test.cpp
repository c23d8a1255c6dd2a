/*
 * Tests the SQLite helpers against a real database file in a fresh temporary directory for each
 * test. open_sqlite() yields the connection, sql_exec() runs a statement, sql_query() collects all
 * rows and sql_value() reads a single value. Failures come back as results with an error text, so
 * the tests check a result before they use its value.
 */
#include "base/sqlite.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "test_support.h"

namespace lumaro {
namespace {

using testing::TempDir;

TEST(Sqlite, OpensOnlyWhatItIsToldToAndNeverAttaches) {
  TempDir dir;
  const std::string path = dir.path() + "/plan.db";
  // Without flags a missing file is an error, and the message must name the path. Creating a
  // database takes SQLITE_OPEN_CREATE, as in the next call.
  auto missing = open_sqlite(path);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find(path), std::string::npos) << missing.error();

  auto db = open_sqlite(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(db) << db.error();
  // Both statements can write to a second file through a connection opened for just one. They must
  // fail, and the access() checks make sure that no file appeared anyway.
  for (const std::string sql : {"ATTACH DATABASE '" + dir.path() + "/other.db' AS other",
                                "VACUUM INTO '" + dir.path() + "/copy.db'"}) {
    auto refused = sql_exec(db->get(), sql);
    EXPECT_FALSE(refused) << sql;
  }
  EXPECT_NE(access((dir.path() + "/other.db").c_str(), F_OK), 0);
  EXPECT_NE(access((dir.path() + "/copy.db").c_str(), F_OK), 0);
}

TEST(Sqlite, BoundValuesComeBackAsTheyWent) {
  TempDir dir;
  auto db = open_sqlite(dir.path() + "/plan.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(db) << db.error();
  // The columns have no declared type, so SQLite applies no conversion on insert and each value
  // keeps the type it was bound with.
  ASSERT_TRUE(sql_exec(db->get(), "CREATE TABLE t (a, b, c, d)"));
  const std::string text("买牛奶\0后面", 15);
  ASSERT_TRUE(sql_exec(db->get(), "INSERT INTO t VALUES (?1, ?2, ?3, ?4)",
                       {nullptr, int64_t{-7}, 2.5, text}));
  auto rows = sql_query(db->get(), "SELECT a, b, c, d FROM t");
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  const SqlRow& row = rows->front();
  EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(row[0]));
  EXPECT_EQ(sql_integer(row[1]), -7);
  EXPECT_EQ(sql_number(row[2]), 2.5);
  EXPECT_EQ(sql_integer(row[2]), 2) << "a real read as an integer is truncated";
  EXPECT_EQ(sql_text(row[3]), text) << "NUL inside text survives";
  // The integer -7 reads as an empty string, not as "-7": sql_text() does not format other types.
  EXPECT_EQ(sql_text(row[1]), "") << "only text reads as text";
}

TEST(Sqlite, AFailedStatementSaysWhyWithItsCode) {
  TempDir dir;
  auto db = open_sqlite(dir.path() + "/plan.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(db) << db.error();
  auto bad = sql_query(db->get(), "SELECT * FROM no_such_table");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("no_such_table"), std::string::npos) << bad.error();
  EXPECT_NE(bad.error().find("SQLite code"), std::string::npos) << bad.error();
  // SQLite prepares blank text without an error but yields no statement to run, so this has to be
  // reported as a failure separately.
  EXPECT_FALSE(sql_exec(db->get(), "   ")) << "an empty text is no statement";
}

TEST(Sqlite, OneValueIsTheFirstColumnOfTheFirstRowOnly) {
  TempDir dir;
  auto db = open_sqlite(dir.path() + "/plan.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(db) << db.error();
  ASSERT_TRUE(sql_exec(db->get(), "CREATE TABLE t (a, b)"));
  ASSERT_TRUE(sql_exec(db->get(), "INSERT INTO t VALUES ('x', 1), ('y', 2)"));
  // The second row of this one fails when it is read (abs of the smallest integer overflows).
  const std::string second_row_fails =
      "SELECT 1 UNION ALL SELECT abs(-9223372036854775807 - 1)";
  // In second_row_fails the first row is 1 and the second raises an integer overflow, which shows
  // whether a caller reads past the first row.
  struct {
    const char* name;
    std::string sql;
    std::vector<SqlValue> args;
    SqlValue expected;
  } cases[] = {
      {"first column, first row", "SELECT a, b FROM t ORDER BY b", {}, std::string("x")},
      {"bound values", "SELECT b FROM t WHERE a = ?1", {std::string("y")}, int64_t{2}},
      {"no row is null", "SELECT a FROM t WHERE b > 5", {}, nullptr},
      {"a statement without rows is null", "UPDATE t SET b = b", {}, nullptr},
      {"later rows are never read", second_row_fails, {}, int64_t{1}},
  };
  for (const auto& c : cases) {
    auto value = sql_value(db->get(), c.sql, c.args);
    // Finding no row is a success with a null value; only a failing statement gives an error.
    ASSERT_TRUE(value) << c.name << ": " << value.error();
    EXPECT_EQ(*value, c.expected) << c.name;
  }
  // One failing row fails the whole query, so the row read before it is not handed out as a
  // partial result.
  EXPECT_FALSE(sql_query(db->get(), second_row_fails)) << "the whole query does read it";
  auto bad = sql_value(db->get(), "SELECT nope FROM t");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("nope"), std::string::npos) << bad.error();
}

}  // namespace
}  // namespace lumaro
