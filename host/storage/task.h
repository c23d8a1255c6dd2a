// The plan's task record: one task as the page keeps it in the tasks table and sends it over
// the bridge, its one strict reading from JSON, and the table's one definition in the host.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "base/json.h"

namespace lumaro {

// The years a task's day or time may fall in. The calendar library writes no date after the
// year 3000; before 1000 there is nothing to plan.
inline constexpr int kFirstTaskYear = 1000;
inline constexpr int kLastTaskYear = 3000;
// Day numbers count calendar days since 1970-01-01.
inline constexpr int64_t kFirstTaskDay =
    std::chrono::sys_days{std::chrono::year{kFirstTaskYear} / 1 / 1}.time_since_epoch().count();
inline constexpr int64_t kLastTaskDay =
    std::chrono::sys_days{std::chrono::year{kLastTaskYear} / 12 / 31}.time_since_epoch().count();
inline constexpr int64_t kMsPerDay = 86'400'000;
// The longest id: it is the to-do's UID in a calendar file or on a server.
inline constexpr std::size_t kMaxTaskIdBytes = 255;
// The longest repeat rule a task keeps: a real rule is one line of a calendar file.
inline constexpr std::size_t kMaxTaskRuleBytes = 1000;
// The most a task's notes hold: a bound on one bridge message, far above what a person writes
// (the page takes 5,000 characters), so that notes from other apps' calendars are kept whole.
inline constexpr std::size_t kMaxTaskNotesBytes = std::size_t{1} << 20;
inline constexpr int kMinutesPerDay = 1440;
// The most a reminder may come before its task's time: a week.
inline constexpr int kMaxReminderBefore = 7 * kMinutesPerDay;

struct Task {
  std::string id;
  std::string title;
  std::optional<int64_t> date;  // day number; none: undecided
  bool completed = false;
  int64_t created_at = 0;                // ms since the epoch
  double order_index = 0;                // the place in its day's list (or the undecided list)
  std::optional<int64_t> original_date;  // the day it was planned for, before carry-overs
  // A recurring task (a series): its RRULE value, without "RRULE:", kept as received. The
  // task's day is its current occurrence, and COUNT counts the occurrences left, this one
  // included.
  std::optional<std::string> rule;
  // A completed occurrence of a series: the series' id.
  std::optional<std::string> series_id;
  // A time of day on the task's day, in minutes after local midnight (0 to 1439); none: all day.
  std::optional<int> time;
  // A reminder: minutes before `time` (0 to kMaxReminderBefore). A task without a time with
  // any value here is reminded on its day at the default reminder time. None: no reminder.
  std::optional<int> remind;
  // Plain text of one or more lines (LF), never empty; none: no notes.
  std::optional<std::string> notes;

  bool operator==(const Task&) const = default;
};

// {id, title, date, completed, createdAt, orderIndex, originalDate, rule, seriesId, time,
// remind, notes}, with null for no day, no rule, no series, no time, no reminder and no notes.
Json task_json(const Task& task);

// A task from the page's JSON, strictly: id UTF-8 text of 1 to kMaxTaskIdBytes bytes without
// control characters; title UTF-8 text; date and originalDate a day number in the years 1000 to
// 3000, or null or absent; completed true or false; createdAt an integer time in ms within the
// same years; orderIndex a finite number; rule UTF-8 text of 1 to kMaxTaskRuleBytes bytes without
// control characters, or null or absent; seriesId as id, or null or absent; time an integer
// 0 to 1439 and remind an integer 0 to kMaxReminderBefore, or null or absent; notes UTF-8 text
// of at most kMaxTaskNotesBytes bytes without control characters but LF and tab, or null or
// absent, an empty text reading as none. The error names the first member that is wrong:
// "`date` must be ...".
Result<Task> task_from_json(const Json& json);

// The tasks table as the page makes it (page/src/store.js, which must say the same; a test
// compares the two column by column).
inline constexpr const char* kTasksTableSql =
    "CREATE TABLE IF NOT EXISTS tasks (id TEXT PRIMARY KEY, title TEXT NOT NULL, date INTEGER, "
    "completed INTEGER NOT NULL DEFAULT 0, createdAt INTEGER NOT NULL, orderIndex REAL NOT NULL, "
    "originalDate INTEGER, rule TEXT, seriesId TEXT, time INTEGER, remind INTEGER, notes TEXT)";

// The day of a task's current occurrence: the day it was planned for (a series carried over to
// today is still at its occurrence's day), else its day.
inline std::optional<int64_t> occurrence_day(const Task& task) {
  return task.original_date ? task.original_date : task.date;
}

}  // namespace lumaro
