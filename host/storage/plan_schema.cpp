#include "storage/plan_schema.h"

#include <string>
#include <string_view>
#include <vector>

#include "base/sqlite.h"
#include "storage/task.h"

namespace lumaro {
namespace {

Result<bool> has_column(sqlite3* db, const char* column) {
  auto found = sql_value(db, "SELECT count(*) FROM pragma_table_info('tasks') WHERE name = ?",
                         {SqlValue(std::string(column))});
  if (!found) return Error{found.error()};
  return sql_integer(*found).value_or(0) == 1;
}

// The steps after the tables exist.
Result<std::vector<std::string_view>> steps_for(sqlite3* db) {
  std::vector<std::string_view> steps = {
      "CREATE INDEX IF NOT EXISTS tasks_by_day ON tasks (date, orderIndex, createdAt)",
      "CREATE INDEX IF NOT EXISTS tasks_in_plan_order ON tasks ((date IS NULL), date, orderIndex, "
      "createdAt)",
  };
  auto original = has_column(db, "originalDate");
  auto rule = has_column(db, "rule");
  auto series = has_column(db, "seriesId");
  auto time = has_column(db, "time");
  auto remind = has_column(db, "remind");
  auto notes = has_column(db, "notes");
  for (const auto* found : {&original, &rule, &series, &time, &remind, &notes}) {
    if (!*found) return Error{found->error()};
  }
  if (!*original) {
    // A plan from before carry-over tags: every dated task counts as planned for its day.
    steps.push_back("ALTER TABLE tasks ADD COLUMN originalDate INTEGER");
    steps.push_back("UPDATE tasks SET originalDate = date WHERE date IS NOT NULL");
  }
  if (!*rule) steps.push_back("ALTER TABLE tasks ADD COLUMN rule TEXT");
  if (!*series) steps.push_back("ALTER TABLE tasks ADD COLUMN seriesId TEXT");
  // Before times of day and reminders: every task is for its whole day, without a reminder.
  if (!*time) steps.push_back("ALTER TABLE tasks ADD COLUMN time INTEGER");
  if (!*remind) steps.push_back("ALTER TABLE tasks ADD COLUMN remind INTEGER");
  // Before notes: no task has any.
  if (!*notes) steps.push_back("ALTER TABLE tasks ADD COLUMN notes TEXT");
  return steps;
}

}  // namespace

Status migrate_plan(sqlite3* db) {
  // Unlike BEGIN, a savepoint also nests in an open transaction.
  if (auto begun = sql_exec(db, "SAVEPOINT migrate_plan"); !begun) return begun;
  // ROLLBACK TO leaves the savepoint open, so RELEASE must follow it. Their own results are
  // dropped so that the first error is the one reported.
  const auto undo = [db](const std::string& why) -> Status {
    (void)sql_exec(db, "ROLLBACK TO migrate_plan");
    (void)sql_exec(db, "RELEASE migrate_plan");
    return Error{"无法把计划升级到当前版本：" + why};
  };
  for (const std::string_view table :
       {std::string_view(kTasksTableSql),
        std::string_view("CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT "
                         "NOT NULL)")}) {
    if (auto made = sql_exec(db, table); !made) return undo(made.error());
  }
  auto steps = steps_for(db);
  if (!steps) return undo(steps.error());
  for (const std::string_view step : *steps) {
    if (auto done = sql_exec(db, step); !done) return undo(done.error());
  }
  // Outside a transaction this RELEASE is the commit and can itself fail.
  if (auto released = sql_exec(db, "RELEASE migrate_plan"); !released) {
    return undo(released.error());
  }
  return ok_status();
}

}  // namespace lumaro
