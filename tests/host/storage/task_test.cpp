// The task record: its JSON both ways, and the tasks table the host makes held to the page's.
#include "storage/task.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "base/sqlite.h"
#include "test_support.h"

namespace lumaro {
namespace {

using testing::page_sql;

TEST(TaskRecord, WhatItWritesReadsBackTheSame) {
  const struct {
    const char* name;
    Task task;
  } cases[] = {
      {"planned", Task{"5f0c6a62-1d1e-4c4e-9a53-4b1f7a3e2d10", "买牛奶", 20800, false,
                       1734250000123, 3, 20800}},
      {"undecided", Task{"u", "想一想", std::nullopt, false, 1734250000123, 0.5, std::nullopt}},
      {"carried over and done", Task{"c", "写月报\n第二行", 20805, true, 1, -2.25, 20800}},
      {"the first and last days",
       Task{"e", "边", kFirstTaskDay, false, kFirstTaskDay * kMsPerDay, 1e15, kLastTaskDay}},
      {"a time and the longest reminder",
       Task{"t", "开会", 20800, false, 1, 1, 20800, std::nullopt, std::nullopt, 1439,
            kMaxReminderBefore}},
      {"midnight, reminded on time", Task{"m", "吃药", 20800, false, 1, 1, 20800, std::nullopt,
                                          std::nullopt, 0, 0}},
      {"a day's reminder without a time", Task{"r", "交房租", 20800, false, 1, 1, 20800,
                                               std::nullopt, std::nullopt, std::nullopt, 0}},
      {"notes of several lines",
       Task{"n", "搬家", 20800, false, 1, 1, 20800, std::nullopt, std::nullopt, std::nullopt,
            std::nullopt, "纸箱 20 个\n\t胶带、记号笔\n\n电话: 010-1234, 分机 5"}},
      {"the longest notes",
       Task{"l", "长", std::nullopt, false, 1, 1, std::nullopt, std::nullopt, std::nullopt,
            std::nullopt, std::nullopt, std::string(kMaxTaskNotesBytes, 'x')}},
  };
  for (const auto& c : cases) {
    auto back = task_from_json(Json::parse(task_json(c.task).dump()));
    ASSERT_TRUE(back) << c.name << ": " << back.error();
    EXPECT_EQ(*back, c.task) << c.name;
  }
}

TEST(TaskRecord, ReadsATaskAsThePageSendsIt) {
  // Rows of an older plan have no originalDate; an undecided task has a null day.
  const Json page = Json::parse(
      R"({"id":"a","title":"一","date":null,"completed":false,"createdAt":1734250000123,)"
      R"("orderIndex":2})");
  auto task = task_from_json(page);
  ASSERT_TRUE(task) << task.error();
  EXPECT_EQ(*task, (Task{"a", "一", std::nullopt, false, 1734250000123, 2, std::nullopt}));

  auto refused = task_from_json(Json{{"id", "a"}, {"title", "一"}, {"date", "2025-01-01"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("`date` must be", 0), 0u) << refused.error();

  // No notes, however the page says so: absent, null, or (never sent, but read alike) empty.
  for (const Json& none : {Json(nullptr), Json("")}) {
    Json task = page;
    task["notes"] = none;
    auto read = task_from_json(task);
    ASSERT_TRUE(read) << none.dump() << ": " << read.error();
    EXPECT_EQ(read->notes, std::nullopt) << none.dump();
  }

  const struct {
    const char* member;
    Json value;
  } wrong[] = {{"time", 1440},
               {"time", -1},
               {"time", "09:00"},
               {"time", 9.5},
               {"remind", kMaxReminderBefore + 1},
               {"remind", -5},
               {"remind", true},
               {"notes", std::string(kMaxTaskNotesBytes + 1, 'x')},
               {"notes", "第一行\r\n第二行"},
               {"notes", "响铃\a"},
               {"notes", "删除\x7f"},
               {"notes", "\xe5\x86"},
               {"notes", 5},
               {"notes", Json::array({"一行"})}};
  for (const auto& c : wrong) {
    Json task = page;
    task[c.member] = c.value;
    auto read = task_from_json(task);
    ASSERT_FALSE(read)
        << c.member << " = "
        << c.value.dump(-1, ' ', false, Json::error_handler_t::replace).substr(0, 80);
    EXPECT_EQ(read.error().rfind(std::string("`") + c.member + "` must be", 0), 0u) << read.error();
  }
}

// Each column as "name type notnull=… default=… pk=…", then the table's indexes (a UNIQUE
// constraint makes one).
std::vector<std::string> columns_made_by(const std::string& sql) {
  auto db = open_sqlite(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(db);
  if (!db) return {};
  auto made = sql_exec(db->get(), sql);
  EXPECT_TRUE(made) << (made ? "" : made.error()) << " in " << sql;
  std::vector<std::string> out;
  auto columns = sql_query(db->get(), "PRAGMA table_xinfo(tasks)");
  EXPECT_TRUE(columns);
  if (!columns) return out;
  for (const SqlRow& c : *columns) {
    out.push_back(sql_text(c[1]) + " " + sql_text(c[2]) +
                  " notnull=" + std::to_string(sql_integer(c[3]).value_or(-1)) + " default=" +
                  (std::holds_alternative<std::nullptr_t>(c[4]) ? "none" : sql_text(c[4])) +
                  " pk=" + std::to_string(sql_integer(c[5]).value_or(-1)) +
                  " hidden=" + std::to_string(sql_integer(c[6]).value_or(-1)));
  }
  auto indexes = sql_query(db->get(), "PRAGMA index_list(tasks)");
  EXPECT_TRUE(indexes);
  if (!indexes) return out;
  for (const SqlRow& i : *indexes) {
    out.push_back("index unique=" + std::to_string(sql_integer(i[2]).value_or(-1)) +
                  " origin=" + sql_text(i[3]));
  }
  return out;
}

// The page makes the tasks table when it opens the plan; the host makes it for a sync started
// from the command line before the page ever ran. Either must make the same table.
TEST(TasksTable, TheHostMakesItAsThePageDoes) {
  const std::string page = page_sql("CREATE TABLE IF NOT EXISTS tasks");
  ASSERT_FALSE(page.empty()) << "no CREATE TABLE tasks in page/src/store.js";
  const auto host_columns = columns_made_by(kTasksTableSql);
  const auto page_columns = columns_made_by(page);
  ASSERT_EQ(host_columns.size(), 12u + 1u) << "twelve columns and the primary key's index";
  EXPECT_EQ(host_columns, page_columns) << "host: " << kTasksTableSql << "\npage: " << page;
}

}  // namespace
}  // namespace lumaro
