// Bringing a plan made by an older version up to the schema the page writes with: every column
// added at once or none, and nothing of the tasks lost.
#include "storage/plan_schema.h"

#include <gtest/gtest.h>

#include <string>

#include "base/sqlite.h"

namespace lumaro {
namespace {

class PlanSchema : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_sqlite(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(opened) << opened.error();
    db_ = std::move(*opened);
  }
  // Every statement of `sql`.
  void exec(const std::string& sql) {
    ASSERT_EQ(sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }
  static std::string text(const SqlValue& v) {
    if (std::holds_alternative<std::nullptr_t>(v)) return "NULL";
    if (const auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
    return sql_text(v);
  }
  std::string rows(const std::string& sql) {
    auto found = sql_query(db_.get(), sql);
    EXPECT_TRUE(found) << sql;
    std::string out;
    for (const SqlRow& row : found ? *found : std::vector<SqlRow>{}) {
      for (size_t i = 0; i < row.size(); ++i) {
        out += (i ? "|" : "") + text(row[i]);
      }
      out += "\n";
    }
    return out;
  }
  std::string columns() { return rows("SELECT group_concat(name, ',') FROM pragma_table_info('tasks')"); }

  SqliteConnection db_;
};

// The columns as the page makes them.
constexpr const char* kAllColumns =
    "id,title,date,completed,createdAt,orderIndex,originalDate,rule,seriesId,time,remind,notes\n";

constexpr const char* kFirstVersion =
    "CREATE TABLE tasks (id TEXT PRIMARY KEY, title TEXT NOT NULL, date INTEGER, completed "
    "INTEGER NOT NULL DEFAULT 0, createdAt INTEGER NOT NULL, orderIndex REAL NOT NULL);"
    "INSERT INTO tasks VALUES ('d', '写周报', 20450, 0, 1, 1), ('u', '学吉他', NULL, 0, 2, 1);";

TEST_F(PlanSchema, APlanOfTheFirstVersionGainsEveryColumnAndKeepsItsTasks) {
  exec(kFirstVersion);
  ASSERT_TRUE(migrate_plan(db_.get()));
  EXPECT_EQ(columns(), kAllColumns);
  EXPECT_EQ(rows("SELECT id, title, date, originalDate, rule, seriesId, time, remind, notes FROM "
                 "tasks ORDER BY id"),
            "d|写周报|20450|20450|NULL|NULL|NULL|NULL|NULL\n"
            "u|学吉他|NULL|NULL|NULL|NULL|NULL|NULL|NULL\n");
  EXPECT_EQ(rows("SELECT count(*) FROM sqlite_schema WHERE name IN ('settings', 'tasks_by_day', "
                 "'tasks_in_plan_order')"),
            "3\n");
  // Again, and inside a transaction of the caller's: nothing to do, and the caller's stays open.
  exec("BEGIN");
  ASSERT_TRUE(migrate_plan(db_.get()));
  EXPECT_EQ(sqlite3_get_autocommit(db_.get()), 0);
  exec("COMMIT");
  EXPECT_EQ(columns(), kAllColumns);
}

// The version before notes: only the notes column is added, and every task has none.
TEST_F(PlanSchema, APlanWithTimesAndRemindersGainsTheNotesColumn) {
  exec(
      "CREATE TABLE tasks (id TEXT PRIMARY KEY, title TEXT NOT NULL, date INTEGER, completed "
      "INTEGER NOT NULL DEFAULT 0, createdAt INTEGER NOT NULL, orderIndex REAL NOT NULL, "
      "originalDate INTEGER, rule TEXT, seriesId TEXT, time INTEGER, remind INTEGER);"
      "INSERT INTO tasks VALUES ('t', '开会', 20450, 0, 1, 1, 20450, 'FREQ=WEEKLY', NULL, 600, "
      "15);");
  ASSERT_TRUE(migrate_plan(db_.get()));
  EXPECT_EQ(columns(), kAllColumns);
  EXPECT_EQ(rows("SELECT id, title, date, originalDate, rule, time, remind, notes FROM tasks"),
            "t|开会|20450|20450|FREQ=WEEKLY|600|15|NULL\n");
}

TEST_F(PlanSchema, AnEmptyFileGetsThePlanAsThePageMakesIt) {
  ASSERT_TRUE(migrate_plan(db_.get()));
  EXPECT_EQ(columns(), kAllColumns);
}

TEST_F(PlanSchema, AStepThatFailsLeavesThePlanAsItWas) {
  // A column that differs from "rule" only in case cannot be added beside it: the last step
  // fails after the first ones ran.
  exec(kFirstVersion);
  exec("ALTER TABLE tasks ADD COLUMN RULE TEXT");
  const std::string before = columns() + rows("SELECT * FROM tasks ORDER BY id");
  auto migrated = migrate_plan(db_.get());
  ASSERT_FALSE(migrated);
  EXPECT_NE(migrated.error().find("无法把计划升级到当前版本："), std::string::npos) << migrated.error();
  EXPECT_EQ(columns() + rows("SELECT * FROM tasks ORDER BY id"), before);
  EXPECT_EQ(sqlite3_get_autocommit(db_.get()), 1) << "no transaction left open";
}

}  // namespace
}  // namespace lumaro
