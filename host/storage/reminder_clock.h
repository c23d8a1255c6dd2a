// When a task's reminder fires: its instant in the local time zone, the reminders due since the
// last check, and the next instant the one reminder timer has to wake for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "storage/task.h"

namespace lumaro {

// A reminder more than this late is not shown at all (the program was off or asleep).
inline constexpr int64_t kReminderDropAfterMs = int64_t{24} * 60 * 60 * 1000;
// A reminder shown more than this late is marked as missed.
inline constexpr int64_t kReminderMissedAfterMs = 60 * 1000;

// The settings row of the default reminder time, "HH:MM", which the page writes, and the time
// (minutes after midnight) when it is absent or unreadable.
inline constexpr std::string_view kReminderTimeKey = "reminder_time";
inline constexpr int kDefaultReminderTime = 9 * 60;

// "HH:MM" as minutes after midnight; none unless two digits, a colon and two digits that make
// a time of day.
std::optional<int> parse_reminder_time(std::string_view text);

// What the reminder clock needs of a task.
struct ReminderTask {
  std::string id;
  int64_t day = 0;            // days since 1970-01-01, a local date; a series' current occurrence
  std::optional<int> time;    // minutes after local midnight, 0 to 1439
  std::optional<int> before;  // minutes before `time`; with no time, any value means "on
                              // the day at the default time"; none: no reminder
  std::optional<std::string> rule;  // the RRULE value of a series
  bool completed = false;
};

// The instant, in ms since the epoch, of the reminder of the occurrence on `occurrence_day`: the
// local wall-clock time of that day at `time` (at `default_time` for a task without a time),
// `before` minutes earlier, in the process's local time zone as it is now. Whole days of
// `before` move the date, so "a day before" is the same clock time on the day before even over
// a DST change; the minutes left are elapsed minutes before that instant. A wall-clock time that
// does not exist (the clocks jump from 02:00 to 03:00 over 02:30) is taken as the first moment
// after the jump (03:00); one that exists twice (the clocks go back) as the first of the two.
// None without a reminder, for a completed task, and for values out of range (a time or
// default time outside 0 to 1439, a day outside the days a task may have, and, with a time,
// `before` outside 0 to kMaxReminderBefore).
std::optional<int64_t> reminder_instant(const ReminderTask& task, int64_t occurrence_day,
                                        int default_time);

struct DueReminder {
  std::string id;
  int64_t occurrence_day = 0;
  int64_t at_ms = 0;
  bool missed = false;  // fired more than kReminderMissedAfterMs late (at a start or a resume)

  bool operator==(const DueReminder&) const = default;
};

// The reminders whose instants lie in (last_checked_ms, now_ms], ordered by instant: at most one
// per task, its latest, so that a program started or resumed after several occurrences shows
// one. Reminders more than kReminderDropAfterMs before now are dropped. Completed tasks and
// tasks without a reminder have none. A series reminds for its current occurrence and for each
// coming one (by its rule, counted from its current day).
// Errors, in the interface's language, naming the task: a value out of range (as for
// reminder_instant) or a rule recurrence_days refuses; a default time outside 0 to 1439.
Result<std::vector<DueReminder>> due_reminders(const std::vector<ReminderTask>& tasks,
                                               int64_t last_checked_ms, int64_t now_ms,
                                               int default_time);

// The earliest reminder instant strictly after `after_ms` among all tasks (a series' coming
// occurrences included), for the one timer the program keeps; none when no reminder is left.
// Errors as due_reminders'.
Result<std::optional<int64_t>> next_reminder_instant(const std::vector<ReminderTask>& tasks,
                                                     int64_t after_ms, int default_time);

}  // namespace lumaro
