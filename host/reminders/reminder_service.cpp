#include "reminders/reminder_service.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <utility>

#include "base/sqlite.h"
#include "storage/plan_schema.h"
#include "storage/reminder_clock.h"

namespace lumaro {

// What a check found, handed from the writer thread to the main thread.
struct CheckOutcome {
  // Which of the reminders due since the last check fire: all of them at the first check of
  // the process (what came while it was off); later only those at or after the instant the
  // timer was armed for, since the timer fired every earlier one. Any other is of a task
  // just given a reminder in the past, which never fires. None: only snoozes fire.
  bool fire_all = false;
  std::optional<int64_t> fire_from;
  int64_t now_ms = 0;
  std::vector<FiredReminder> fire;
  std::optional<int64_t> next;
  std::vector<std::string> warnings;
};

namespace {

namespace chr = std::chrono;

constexpr const char* kCreateTables[] = {
    // One row: the instant (ms) up to which reminders have been shown.
    "CREATE TABLE IF NOT EXISTS reminder_state (id INTEGER PRIMARY KEY CHECK (id = 1), "
    "lastChecked INTEGER NOT NULL)",
    // A reminder shown again at `at` (ms) for the task's occurrence on `day`.
    "CREATE TABLE IF NOT EXISTS reminder_snoozes (taskId TEXT NOT NULL, day INTEGER NOT NULL, "
    "at INTEGER NOT NULL, PRIMARY KEY (taskId, day))",
};

std::optional<int64_t> local_day_of(int64_t ms, std::tm* out = nullptr) {
  const auto t = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return std::nullopt;
  if (out != nullptr) *out = local;
  const chr::year_month_day date{chr::year{local.tm_year + 1900},
                                 chr::month{static_cast<unsigned>(local.tm_mon + 1)},
                                 chr::day{static_cast<unsigned>(local.tm_mday)}};
  return chr::sys_days{date}.time_since_epoch().count();
}

Status create_tables(sqlite3* db) {
  for (const char* sql : kCreateTables) {
    if (auto made = sql_exec(db, sql); !made) return made;
  }
  return ok_status();
}

// The default reminder time of the settings; a bad value is told and replaced.
Result<int> read_default_time(sqlite3* db, std::vector<std::string>& warnings) {
  auto value = sql_value(db, "SELECT value FROM settings WHERE key = ?",
                         {SqlValue(std::string(kReminderTimeKey))});
  if (!value) return Error{value.error()};
  if (std::holds_alternative<std::nullptr_t>(*value)) return kDefaultReminderTime;
  const std::string text = sql_text(*value);
  if (auto parsed = parse_reminder_time(text)) return *parsed;
  warnings.push_back("the default reminder time \"" + text + "\" is not HH:MM; using 09:00");
  return kDefaultReminderTime;
}

struct PlanTask {
  ReminderTask clock;
  std::string title;
};

// The tasks with a day and a reminder, not completed, whose reminders can be computed; those
// that cannot are told and left out, so that one bad row does not silence the others.
Result<std::vector<PlanTask>> read_tasks(sqlite3* db, int64_t now_ms, int default_time,
                                         std::vector<std::string>& warnings) {
  auto rows = sql_query(db,
                        "SELECT id, title, COALESCE(originalDate, date), time, remind, rule "
                        "FROM tasks WHERE date IS NOT NULL AND remind IS NOT NULL "
                        "AND completed = 0");
  if (!rows) return Error{rows.error()};
  std::vector<PlanTask> tasks;
  for (const SqlRow& row : *rows) {
    PlanTask task;
    task.clock.id = sql_text(row[0]);
    task.title = sql_text(row[1]);
    task.clock.day = sql_integer(row[2]).value_or(0);
    if (auto time = sql_integer(row[3])) task.clock.time = static_cast<int>(*time);
    task.clock.before = static_cast<int>(sql_integer(row[4]).value_or(0));
    if (!std::holds_alternative<std::nullptr_t>(row[5])) task.clock.rule = sql_text(row[5]);
    if (auto ok = next_reminder_instant({task.clock}, now_ms, default_time); !ok) {
      warnings.push_back("the reminder of task " + task.clock.id + " is left out: " + ok.error());
      continue;
    }
    tasks.push_back(std::move(task));
  }
  return tasks;
}

Status run_check(sqlite3* db, CheckOutcome& out) {
  const int64_t now = out.now_ms;
  // The first check of a process comes to a plan the page has only just opened: a damaged
  // file is left exactly as it is (the page tells the user), never written into, and one of an
  // older version gains its columns (a restore brings its backup's up to date itself).
  if (out.fire_all) {
    auto verdict = sql_value(db, "PRAGMA quick_check(1)");
    if (!verdict) return Error{verdict.error()};
    if (sql_text(*verdict) != "ok") return Error{"the plan is damaged: " + sql_text(*verdict)};
    if (auto made = migrate_plan(db); !made) return made;
  }
  // A restored backup may lack the reminders' own tables.
  if (auto made = create_tables(db); !made) return made;
  auto default_time = read_default_time(db, out.warnings);
  if (!default_time) return Error{default_time.error()};
  auto tasks = read_tasks(db, now, *default_time, out.warnings);
  if (!tasks) return Error{tasks.error()};
  std::vector<ReminderTask> clocks;
  std::map<std::string, const PlanTask*> by_id;
  for (const PlanTask& task : *tasks) {
    clocks.push_back(task.clock);
    by_id.emplace(task.clock.id, &task);
  }
  const auto fire = [&](const PlanTask& task, int64_t day, bool missed, bool snoozed) {
    const auto same = [&](const FiredReminder& f) { return f.id == task.clock.id && f.day == day; };
    if (std::any_of(out.fire.begin(), out.fire.end(), same)) return;
    out.fire.push_back({task.clock.id, day, task.clock.time, task.title, missed, snoozed});
  };

  auto last = sql_value(db, "SELECT lastChecked FROM reminder_state WHERE id = 1");
  if (!last) return Error{last.error()};
  if (const auto last_ms = sql_integer(*last)) {
    auto due = due_reminders(clocks, *last_ms, now, *default_time);
    if (!due) return Error{due.error()};
    for (const DueReminder& d : *due) {
      if (out.fire_all || (out.fire_from && d.at_ms >= *out.fire_from)) {
        fire(*by_id.at(d.id), d.occurrence_day, d.missed, false);
      }
    }
  }

  auto next = next_reminder_instant(clocks, now, *default_time);
  if (!next) return Error{next.error()};
  out.next = *next;

  // A snooze goes once shown, and is dropped when its task is done, gone, has lost its reminder
  // or has moved on to another occurrence, or when it is more than a day late.
  auto snoozes = sql_query(db, "SELECT taskId, day, at FROM reminder_snoozes");
  if (!snoozes) return Error{snoozes.error()};
  for (const SqlRow& row : *snoozes) {
    const std::string id = sql_text(row[0]);
    const int64_t day = sql_integer(row[1]).value_or(0);
    const int64_t at = sql_integer(row[2]).value_or(0);
    const auto task = by_id.find(id);
    const bool current = task != by_id.end() && task->second->clock.day == day;
    if (current && at > now) {
      if (!out.next || at < *out.next) out.next = at;
      continue;
    }
    if (current && at >= now - kReminderDropAfterMs) {
      fire(*task->second, day, at < now - kReminderMissedAfterMs, true);
    }
    if (auto gone = sql_exec(db, "DELETE FROM reminder_snoozes WHERE taskId = ? AND day = ?",
                             {SqlValue(id), SqlValue(day)});
        !gone) {
      return gone;
    }
  }
  return sql_exec(db,
                  "INSERT INTO reminder_state (id, lastChecked) VALUES (1, ?) "
                  "ON CONFLICT (id) DO UPDATE SET lastChecked = excluded.lastChecked",
                  {SqlValue(now)});
}

// Runs `step` in one transaction of its own.
Status in_transaction(sqlite3* db, const std::function<Status()>& step) {
  if (auto begun = sql_exec(db, "BEGIN IMMEDIATE"); !begun) return begun;
  Status done = step();
  if (done) done = sql_exec(db, "COMMIT");
  if (!done && !sqlite3_get_autocommit(db)) (void)sql_exec(db, "ROLLBACK");
  return done;
}

// The same wall-clock time on the next local day.
int64_t same_time_tomorrow(int64_t now_ms) {
  const auto t = static_cast<std::time_t>(now_ms / 1000);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return now_ms + int64_t{24} * 3600 * 1000;
  local.tm_mday += 1;
  local.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&local)) * 1000 + now_ms % 1000;
}

}  // namespace

std::string reminder_body(int64_t day, std::optional<int> time, int64_t now_ms, bool missed) {
  static constexpr const char* kWeekdays[] = {"周日", "周一", "周二", "周三", "周四", "周五", "周六"};
  std::tm now{};
  const auto today = local_day_of(now_ms, &now);
  std::string text = missed ? "错过的提醒 · " : "";
  if (today && day == *today) {
    text += "今天";
  } else if (today && day == *today + 1) {
    text += "明天";
  } else if (today && day == *today - 1) {
    text += "昨天";
  } else {
    const chr::sys_days date{chr::days{day}};
    const chr::year_month_day ymd{date};
    if (static_cast<int>(ymd.year()) != now.tm_year + 1900) {
      text += std::to_string(static_cast<int>(ymd.year())) + "年";
    }
    text += std::to_string(static_cast<unsigned>(ymd.month())) + "月" +
            std::to_string(static_cast<unsigned>(ymd.day())) + "日 " +
            kWeekdays[chr::weekday{date}.c_encoding()];
  }
  if (time) {
    char clock[16];
    std::snprintf(clock, sizeof clock, " %02d:%02d", *time / 60 % 24, *time % 60);
    text += clock;
  }
  return text;
}

ReminderService::ReminderService(Parts parts)
    : parts_(std::move(parts)), self_(std::make_shared<ReminderService*>(this)) {
  std::weak_ptr<ReminderService*> self = self_;
  parts_.notifier.listen(
      [self](uint32_t id, const std::string& key) {
        if (auto s = self.lock()) (*s)->on_action(id, key);
      },
      [self](uint32_t id) {
        if (auto s = self.lock()) (*s)->on_closed(id);
      });
  parts_.timer.on_wake([self] {
    if (auto s = self.lock()) (*s)->check();
  });
}

ReminderService::~ReminderService() {
  parts_.timer.arm(std::nullopt);
  parts_.timer.on_wake({});
  parts_.notifier.listen({}, {});
}

void ReminderService::check() {
  if (checking_) {
    check_again_ = true;
    return;
  }
  checking_ = true;
  auto out = std::make_shared<CheckOutcome>();
  out->fire_all = !checked_;
  out->fire_from = armed_;
  std::weak_ptr<ReminderService*> self = self_;
  parts_.plan(
      [out, clock = parts_.clock](sqlite3* db) -> Result<std::string> {
        out->now_ms = clock();
        if (auto done = in_transaction(db, [&] { return run_check(db, *out); }); !done) {
          return Error{done.error()};
        }
        return std::string();
      },
      [self, out](Result<std::string> result) {
        if (auto s = self.lock()) (*s)->finish_check(std::move(result), *out);
      });
}

void ReminderService::finish_check(Result<std::string> result, const CheckOutcome& out) {
  checking_ = false;
  for (const std::string& warning : out.warnings) g_warning("reminders: %s", warning.c_str());
  if (!result) {
    // Without a plan there is nothing to remind of: the page's first write checks again.
    if (result.error() != kNoPlanYet) {
      g_warning("reminders: the check failed: %s", result.error().c_str());
    }
  } else {
    checked_ = true;
    armed_ = out.next;
    parts_.timer.arm(out.next);
    last_fired_ = out.fire;
    for (const FiredReminder& fired : out.fire) show(fired, out.now_ms);
  }
  if (std::exchange(check_again_, false)) check();
}

void ReminderService::show(const FiredReminder& fired, int64_t now_ms) {
  std::weak_ptr<ReminderService*> self = self_;
  parts_.notifier.show(
      fired.title, reminder_body(fired.day, fired.time, now_ms, fired.missed),
      [self, fired](Result<uint32_t> id) {
        auto s = self.lock();
        if (!s) return;
        ReminderService& service = **s;
        if (id) {
          service.open_[*id] = fired;
          return;
        }
        // Without notifications the panel itself is the reminder.
        g_warning("reminders: the notification for task %s could not be shown (%s); showing "
                  "the panel instead",
                  fired.id.c_str(), id.error().c_str());
        if (service.parts_.show_panel) service.parts_.show_panel();
        service.parts_.events.emit_or_keep("reminder-open", Json{{"id", fired.id}});
      });
}

void ReminderService::on_action(uint32_t notification, const std::string& key) {
  const auto it = open_.find(notification);
  if (it == open_.end()) return;
  const FiredReminder fired = it->second;
  if (key == "default") {
    if (parts_.show_panel) parts_.show_panel();
    parts_.events.emit_or_keep("reminder-open", Json{{"id", fired.id}});
  } else if (key == "done") {
    parts_.events.emit_or_keep("reminder-done", Json{{"id", fired.id}, {"day", fired.day}});
  } else if (key == "snooze") {
    snooze(fired, parts_.clock() + kSnoozeMs);
  } else if (key == "snooze-hour") {
    snooze(fired, parts_.clock() + kSnoozeHourMs);
  } else if (key == "snooze-tomorrow") {
    snooze(fired, same_time_tomorrow(parts_.clock()));
  }
}

void ReminderService::on_closed(uint32_t notification) { open_.erase(notification); }

void ReminderService::snooze(const FiredReminder& fired, int64_t at_ms) {
  std::weak_ptr<ReminderService*> self = self_;
  parts_.plan(
      [fired, at_ms](sqlite3* db) -> Result<std::string> {
        auto stored = in_transaction(db, [&]() -> Status {
          if (auto made = create_tables(db); !made) return made;
          return sql_exec(db,
                          "INSERT OR REPLACE INTO reminder_snoozes (taskId, day, at) "
                          "VALUES (?, ?, ?)",
                          {SqlValue(fired.id), SqlValue(fired.day), SqlValue(at_ms)});
        });
        if (!stored) return Error{stored.error()};
        return std::string();
      },
      [self, id = fired.id](Result<std::string> result) {
        auto s = self.lock();
        if (!s) return;
        if (!result) {
          g_warning("reminders: the snooze of task %s was not stored: %s", id.c_str(),
                    result.error().c_str());
        }
        (*s)->check();  // arms the timer for the snooze
      });
}

}  // namespace lumaro
