#include "storage/reminder_clock.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "base/utf8.h"
#include "storage/recurrence.h"
#include "storage/task.h"

namespace lumaro {
namespace {

namespace chr = std::chrono;

constexpr int64_t kSecondsPerDay = 86400;
// How many occurrences one look-up of a series' coming days lists.
constexpr int kOccurrencesPerLookup = 8;

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The local wall-clock time at `instant` (seconds since the epoch), counted in seconds from
// 1970-01-01 00:00 of the local calendar; none when the C library cannot convert it.
std::optional<int64_t> wall_clock_at(int64_t instant) {
  const auto t = static_cast<std::time_t>(instant);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return std::nullopt;
  const chr::year_month_day date{chr::year{local.tm_year + 1900},
                                 chr::month{static_cast<unsigned>(local.tm_mon + 1)},
                                 chr::day{static_cast<unsigned>(local.tm_mday)}};
  return chr::sys_days{date}.time_since_epoch().count() * kSecondsPerDay + local.tm_hour * 3600 +
         local.tm_min * 60 + local.tm_sec;
}

// The first instant (seconds) whose local wall-clock time is `wall`, or, when the clocks jump
// over `wall`, the moment they jump. mktime is not used: what it makes of such times with
// tm_isdst = -1 is the C library's choice. A zone changes its offset at most once in the two
// days around `wall`, so the offsets a day either side are the only ones it can have.
std::optional<int64_t> instant_of_wall_clock(int64_t wall) {
  const auto before = wall_clock_at(wall - kSecondsPerDay);
  const auto after = wall_clock_at(wall + kSecondsPerDay);
  if (!before || !after) return std::nullopt;
  const int64_t offsets[2] = {*before - (wall - kSecondsPerDay), *after - (wall + kSecondsPerDay)};
  std::optional<int64_t> first;
  for (const int64_t offset : offsets) {
    const int64_t t = wall - offset;
    if (wall_clock_at(t) == wall && (!first || t < *first)) first = t;
  }
  if (first) return first;
  // In the gap: the first instant whose wall clock is at or after `wall` is where it jumps.
  int64_t lo = wall - std::max(offsets[0], offsets[1]);  // its wall clock is before `wall`
  int64_t hi = wall - std::min(offsets[0], offsets[1]);  // its wall clock is after `wall`
  while (hi - lo > 1) {
    const int64_t mid = lo + (hi - lo) / 2;
    const auto w = wall_clock_at(mid);
    if (!w) return std::nullopt;
    (*w >= wall ? hi : lo) = mid;
  }
  return hi;
}

bool valid_minute(int minutes) { return minutes >= 0 && minutes < kMinutesPerDay; }

// The instant as reminder_instant gives it, in the zone last read by tzset.
std::optional<int64_t> instant_in_current_zone(const ReminderTask& task, int64_t occurrence_day,
                                               int default_time) {
  if (!task.before || task.completed) return std::nullopt;
  if (occurrence_day < kFirstTaskDay || occurrence_day > kLastTaskDay) return std::nullopt;
  int minute = default_time;
  int before = 0;
  if (task.time) {
    minute = *task.time;
    before = *task.before;
  }
  if (before < 0 || before > kMaxReminderBefore) return std::nullopt;
  if (!valid_minute(minute)) return std::nullopt;
  const int64_t wall =
      (occurrence_day - before / kMinutesPerDay) * kSecondsPerDay + int64_t{minute} * 60;
  const auto instant = instant_of_wall_clock(wall);
  if (!instant) return std::nullopt;
  return (*instant - int64_t{before % kMinutesPerDay} * 60) * 1000;
}

// The task named in an error, briefly.
std::string task_label(const ReminderTask& task) { return "任务 " + utf8_excerpt(task.id, 40); }

// A task whose reminder cannot be computed, with the reason; ok for one without a reminder.
Status check_task(const ReminderTask& task) {
  if (!task.before || task.completed) return ok_status();
  const std::string prefix = "无法计算提醒：" + task_label(task);
  if (task.day < kFirstTaskDay || task.day > kLastTaskDay) {
    return Error{prefix + " 的日期不在 " + std::to_string(kFirstTaskYear) + " 到 " +
                 std::to_string(kLastTaskYear) + " 年之间"};
  }
  if (task.time && !valid_minute(*task.time)) {
    return Error{prefix + " 的时间不在 00:00 到 23:59 之间"};
  }
  // Without a time the reminder is on the day whatever `before` says.
  if (task.time && (*task.before < 0 || *task.before > kMaxReminderBefore)) {
    return Error{prefix + " 的提前提醒时间不在 0 分钟到 " +
                 std::to_string(kMaxReminderBefore / kMinutesPerDay) + " 天之间"};
  }
  // A rule is read even when the current occurrence alone decides, so that a bad one is told
  // at once rather than only when its coming days are needed.
  if (task.rule) {
    auto found = recurrence_days(*task.rule, task.day, task.day, task.day, 1);
    if (!found) return Error{prefix + " 的" + found.error()};
  }
  return ok_status();
}

Status check_default_time(int default_time) {
  if (!valid_minute(default_time)) {
    return Error{"无法计算提醒：默认提醒时间不在 00:00 到 23:59 之间"};
  }
  return ok_status();
}

// The coming occurrences of a series in the day range [from, to] (after its current day), at
// most `limit`; a rule error names the task.
Result<RecurrenceDays> coming_days(const ReminderTask& task, int64_t from, int64_t to, int limit) {
  from = std::max(from, task.day + 1);
  if (from > to) return RecurrenceDays{};
  auto found = recurrence_days(*task.rule, task.day, from, to, limit);
  if (!found) return Error{"无法计算提醒：" + task_label(task) + " 的" + found.error()};
  return found;
}

// The latest reminder of `task` with its instant in (lo_ms, hi_ms]; none when it has none there.
Result<std::optional<DueReminder>> latest_in(const ReminderTask& task, int64_t lo_ms, int64_t hi_ms,
                                             int default_time) {
  std::vector<int64_t> days{task.day};
  if (task.rule) {
    // The days whose reminders can fall in the window: a reminder lies within a day and a half
    // of its wall-clock time (no zone is further from UTC), and `before` moves it earlier.
    const int64_t before_days = task.time ? *task.before / kMinutesPerDay + 1 : 0;
    const int64_t from = floor_div(floor_div(lo_ms, 1000), kSecondsPerDay) - 2;
    const int64_t to = floor_div(floor_div(hi_ms, 1000), kSecondsPerDay) + 2 + before_days;
    const int64_t span = std::min<int64_t>(to - from + 1, kMaxRecurrenceDays);
    auto found = coming_days(task, from, to, static_cast<int>(span));
    if (!found) return Error{found.error()};
    days.insert(days.end(), found->days.begin(), found->days.end());
  }
  std::optional<DueReminder> latest;
  for (const int64_t day : days) {
    const auto at = instant_in_current_zone(task, day, default_time);
    if (!at || *at <= lo_ms || *at > hi_ms) continue;
    if (!latest || *at > latest->at_ms) latest = DueReminder{task.id, day, *at, false};
  }
  return latest;
}

// The first reminder of `task` strictly after `after_ms`; none when it has none left.
Result<std::optional<int64_t>> first_after(const ReminderTask& task, int64_t after_ms,
                                           int default_time) {
  // Later occurrences remind later, so the current one, if still to come, is the first.
  const auto current = instant_in_current_zone(task, task.day, default_time);
  if (current && *current > after_ms) return current;
  if (!task.rule) return std::optional<int64_t>{};
  // No occurrence more than two days (plus `before`) before `after_ms` can remind after it.
  const int64_t before_days = task.time ? *task.before / kMinutesPerDay : 0;
  int64_t from = floor_div(floor_div(after_ms, 1000), kSecondsPerDay) + before_days - 2;
  for (;;) {
    auto found = coming_days(task, from, kLastTaskDay, kOccurrencesPerLookup);
    if (!found) return Error{found.error()};
    for (const int64_t day : found->days) {
      const auto at = instant_in_current_zone(task, day, default_time);
      if (at && *at > after_ms) return at;
    }
    if (found->ended || found->days.empty()) return std::optional<int64_t>{};
    from = found->days.back() + 1;
  }
}

}  // namespace

std::optional<int64_t> reminder_instant(const ReminderTask& task, int64_t occurrence_day,
                                        int default_time) {
  // The zone is read again on every call, so that a change of zone takes effect.
  tzset();
  return instant_in_current_zone(task, occurrence_day, default_time);
}

Result<std::vector<DueReminder>> due_reminders(const std::vector<ReminderTask>& tasks,
                                               int64_t last_checked_ms, int64_t now_ms,
                                               int default_time) {
  if (auto ok = check_default_time(default_time); !ok) return Error{ok.error()};
  tzset();
  std::vector<DueReminder> due;
  // Those more than a day late are dropped: the window starts a day before now at the earliest.
  const int64_t lo_ms = std::max(last_checked_ms, now_ms - kReminderDropAfterMs - 1);
  if (lo_ms >= now_ms) return due;
  for (const ReminderTask& task : tasks) {
    if (!task.before || task.completed) continue;
    if (auto ok = check_task(task); !ok) return Error{ok.error()};
    auto latest = latest_in(task, lo_ms, now_ms, default_time);
    if (!latest) return Error{latest.error()};
    if (!*latest) continue;
    (*latest)->missed = (*latest)->at_ms < now_ms - kReminderMissedAfterMs;
    due.push_back(std::move(**latest));
  }
  std::stable_sort(due.begin(), due.end(),
                   [](const DueReminder& a, const DueReminder& b) { return a.at_ms < b.at_ms; });
  return due;
}

Result<std::optional<int64_t>> next_reminder_instant(const std::vector<ReminderTask>& tasks,
                                                     int64_t after_ms, int default_time) {
  if (auto ok = check_default_time(default_time); !ok) return Error{ok.error()};
  tzset();
  std::optional<int64_t> next;
  for (const ReminderTask& task : tasks) {
    if (!task.before || task.completed) continue;
    if (auto ok = check_task(task); !ok) return Error{ok.error()};
    auto first = first_after(task, after_ms, default_time);
    if (!first) return Error{first.error()};
    if (*first && (!next || **first < *next)) next = *first;
  }
  return next;
}

std::optional<int> parse_reminder_time(std::string_view text) {
  const auto digit = [&](size_t i) { return text[i] >= '0' && text[i] <= '9'; };
  if (text.size() != 5 || text[2] != ':' || !digit(0) || !digit(1) || !digit(3) || !digit(4)) {
    return std::nullopt;
  }
  const int hours = (text[0] - '0') * 10 + (text[1] - '0');
  const int minutes = (text[3] - '0') * 10 + (text[4] - '0');
  if (hours > 23 || minutes > 59) return std::nullopt;
  return hours * 60 + minutes;
}

}  // namespace lumaro
