// When reminders fire: instants in zones with DST, the reminders due after a check, a restart or
// a resume, and the next instant the timer wakes for.
#include "storage/reminder_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/task.h"
#include "test_support.h"

namespace lumaro {
namespace {

using testing::ScopedEnv;
using testing::ScopedTimeZone;

namespace chr = std::chrono;

constexpr int64_t kMinute = 60 * 1000;
constexpr int64_t kHour = 60 * kMinute;
constexpr int64_t kDay = 24 * kHour;
constexpr int kNine = 9 * 60;

int64_t day(int y, unsigned m, unsigned d) {
  return chr::sys_days{chr::year{y} / m / d}.time_since_epoch().count();
}

// An instant given as a UTC date and time, in ms.
int64_t utc(int y, unsigned m, unsigned d, int h, int mi) {
  return day(y, m, d) * kDay + h * kHour + mi * kMinute;
}

ReminderTask task(const char* id, int64_t on, std::optional<int> time, std::optional<int> before,
                  std::optional<std::string> rule = std::nullopt, bool completed = false) {
  return ReminderTask{id, on, time, before, std::move(rule), completed};
}

struct InstantCase {
  const char* name;
  const char* tz;
  ReminderTask task;
  int default_time;
  std::optional<int64_t> at;
};

// 2027-03-14 and 2027-11-07 are the days New York's clocks jump forward (02:00 -> 03:00) and go
// back (02:00 -> 01:00); Berlin's are 2027-03-28 (02:00 -> 03:00) and 2027-10-31 (03:00 ->
// 02:00); Santiago's jump forward at midnight on 2027-09-05 (00:00 -> 01:00).
const std::vector<InstantCase>& instant_cases() {
  const int64_t d = day(2027, 3, 10);
  static const std::vector<InstantCase> kCases = {
      {"AtTheTime", "Asia/Shanghai", task("a", d, 600, 0), kNine, utc(2027, 3, 10, 2, 0)},
      {"FiveMinutesBefore", "Asia/Shanghai", task("a", d, 600, 5), kNine, utc(2027, 3, 10, 1, 55)},
      {"FifteenMinutesBefore", "Asia/Shanghai", task("a", d, 600, 15), kNine,
       utc(2027, 3, 10, 1, 45)},
      {"ThirtyMinutesBefore", "Asia/Shanghai", task("a", d, 600, 30), kNine,
       utc(2027, 3, 10, 1, 30)},
      {"SixtyMinutesBefore", "Asia/Shanghai", task("a", d, 600, 60), kNine, utc(2027, 3, 10, 1, 0)},
      {"OneDayBefore", "Asia/Shanghai", task("a", d, 600, 1440), kNine, utc(2027, 3, 9, 2, 0)},
      // Minutes before a time just after midnight reach into the day before.
      {"BeforeReachesTheDayBefore", "Asia/Shanghai", task("a", d, 10, 30), kNine,
       utc(2027, 3, 9, 15, 40)},
      {"OnTheDayAtTheDefaultTime", "Asia/Shanghai", task("a", d, std::nullopt, 0), kNine,
       utc(2027, 3, 10, 1, 0)},
      {"OnTheDayAtAChangedDefaultTime", "Asia/Shanghai", task("a", d, std::nullopt, 0), 20 * 60,
       utc(2027, 3, 10, 12, 0)},
      // Without a time `before` says only that there is a reminder.
      {"OnTheDayWhateverBefore", "Asia/Shanghai", task("a", d, std::nullopt, 1440), kNine,
       utc(2027, 3, 10, 1, 0)},
      {"NoReminder", "Asia/Shanghai", task("a", d, 600, std::nullopt), kNine, std::nullopt},
      {"Completed", "Asia/Shanghai", task("a", d, 600, 0, std::nullopt, true), kNine, std::nullopt},
      {"TimeOutOfRange", "Asia/Shanghai", task("a", d, 1440, 0), kNine, std::nullopt},
      {"DefaultTimeOutOfRange", "Asia/Shanghai", task("a", d, std::nullopt, 0), -1, std::nullopt},
      {"BeforeOutOfRange", "Asia/Shanghai", task("a", d, 600, -5), kNine, std::nullopt},
      {"NewYorkWinter", "America/New_York", task("a", d, 600, 0), kNine, utc(2027, 3, 10, 15, 0)},
      // A time the clocks jump over fires when they land.
      {"NewYorkJumpForward", "America/New_York", task("a", day(2027, 3, 14), 150, 0), kNine,
       utc(2027, 3, 14, 7, 0)},
      {"BerlinJumpForward", "Europe/Berlin", task("a", day(2027, 3, 28), 150, 0), kNine,
       utc(2027, 3, 28, 1, 0)},
      {"SantiagoMidnightThatDoesNotExist", "America/Santiago",
       task("a", day(2027, 9, 5), std::nullopt, 0), 0, utc(2027, 9, 5, 4, 0)},
      // A time that comes twice fires the first time.
      {"NewYorkGoBack", "America/New_York", task("a", day(2027, 11, 7), 90, 0), kNine,
       utc(2027, 11, 7, 5, 30)},
      {"BerlinGoBack", "Europe/Berlin", task("a", day(2027, 10, 31), 150, 0), kNine,
       utc(2027, 10, 31, 0, 30)},
      // A day before is the same clock time on the day before, though that day had 23 hours.
      {"OneDayBeforeOverTheJump", "America/New_York", task("a", day(2027, 3, 15), kNine, 1440),
       kNine, utc(2027, 3, 14, 13, 0)},
      // Minutes before are minutes that pass: an hour before 03:30 on the night of the jump is
      // 01:30 (an hour earlier by the clock would be 02:30, which does not exist).
      {"HourBeforeOverTheJump", "America/New_York", task("a", day(2027, 3, 14), 210, 60), kNine,
       utc(2027, 3, 14, 6, 30)},
  };
  return kCases;
}

class ReminderClockInstantTest : public ::testing::TestWithParam<InstantCase> {};

TEST_P(ReminderClockInstantTest, FiresAtTheLocalTime) {
  const InstantCase& c = GetParam();
  ScopedTimeZone zone(c.tz);
  EXPECT_EQ(reminder_instant(c.task, c.task.day, c.default_time), c.at);
}

INSTANTIATE_TEST_SUITE_P(ReminderClockChoices, ReminderClockInstantTest,
                         ::testing::ValuesIn(instant_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The zone is read at each call: the same clock time is another instant after the user moves.
TEST(ReminderClock, AChangeOfZoneMovesTheInstant) {
  ScopedTimeZone outer("UTC");
  const ReminderTask t = task("a", day(2027, 1, 10), 600, 0);
  {
    // Only the variable changes here, as when the session's zone changes under the program.
    ScopedEnv tz("TZ", "Asia/Shanghai");
    EXPECT_EQ(reminder_instant(t, t.day, kNine), utc(2027, 1, 10, 2, 0));
    auto due = due_reminders({t}, utc(2027, 1, 10, 1, 0), utc(2027, 1, 10, 3, 0), kNine);
    ASSERT_TRUE(due) << due.error();
    EXPECT_EQ(due->size(), 1u);
  }
  {
    ScopedEnv tz("TZ", "Europe/Berlin");
    EXPECT_EQ(reminder_instant(t, t.day, kNine), utc(2027, 1, 10, 9, 0));
    auto next = next_reminder_instant({t}, utc(2027, 1, 10, 3, 0), kNine);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(*next, utc(2027, 1, 10, 9, 0));
  }
}

struct DueCase {
  const char* name;
  std::vector<ReminderTask> tasks;
  int64_t last_checked, now;
  std::vector<DueReminder> due;
  const char* tz = "Europe/Berlin";
};

// In Berlin in January, one hour ahead of UTC: `local(d, h, m)` is the instant of that clock time.
int64_t local(int64_t d, int h, int m) { return d * kDay + h * kHour + m * kMinute - kHour; }

const std::vector<DueCase>& due_cases() {
  const int64_t today = day(2027, 1, 20);  // a Wednesday
  const int64_t now = local(today, 12, 0);
  static const std::vector<DueCase> kCases = {
      {"OnTime", {task("a", today, 12 * 60, 0)}, now - 1000, now, {{"a", today, now, false}}},
      {"JustLateIsNotMissed",
       {task("a", today, 11 * 60 + 59, 0)},
       now - kHour,
       now,
       {{"a", today, now - kMinute, false}}},
      {"LaterThanAMinuteIsMissed",
       {task("a", today, 11 * 60 + 59, 0)},
       now - kHour + 1,
       now + 1,
       {{"a", today, now - kMinute, true}}},
      {"LastCheckItselfIsNotAgain", {task("a", today, 11 * 60, 0)}, local(today, 11, 0), now, {}},
      {"NotYet", {task("a", today, 12 * 60 + 1, 0)}, now - kHour, now, {}},
      {"NoReminder", {task("a", today, 11 * 60, std::nullopt)}, now - kHour, now, {}},
      {"CompletedHaveNone",
       {task("a", today, 11 * 60, 0, std::nullopt, true),
        task("b", today, 11 * 60, 0, "FREQ=DAILY", true)},
       now - kHour,
       now,
       {}},
      // Started after the quit of last night: each task once, marked missed, in time order.
      {"RestartAfterTheTime",
       {task("b", today, 11 * 60, 0), task("a", today, std::nullopt, 0),
        task("c", today - 1, 21 * 60, 0)},
       local(today - 1, 20, 0),
       now,
       {{"c", today - 1, local(today - 1, 21, 0), true},
        {"a", today, local(today, 9, 0), true},
        {"b", today, local(today, 11, 0), true}}},
      // Resumed after hours asleep: each task's reminder once, missed; a series reminding a
      // day ahead reminds today for tomorrow's occurrence.
      {"SuspendOverTheTime",
       {task("s", today, kNine, 1440, "FREQ=DAILY"), task("t", today, 10 * 60, 30)},
       local(today, 7, 0),
       now,
       {{"s", today + 1, local(today, 9, 0), true}, {"t", today, local(today, 9, 30), true}}},
      // Berlin's clocks jump forward on 2027-03-28: a day's window then holds two 09:00s of a
      // daily series, 23 hours apart, and only the latest is shown.
      {"TwoOccurrencesInTheWindowShowTheLatest",
       {task("s", day(2027, 3, 27), kNine, 0, "FREQ=DAILY")},
       utc(2027, 3, 27, 7, 30),
       utc(2027, 3, 28, 7, 30),
       {{"s", day(2027, 3, 28), utc(2027, 3, 28, 7, 0), true}}},
      {"ExactlyADayLateIsKept",
       {task("a", today - 1, 12 * 60, 0)},
       now - 2 * kDay,
       now,
       {{"a", today - 1, now - kDay, true}}},
      {"MoreThanADayLateIsDropped",
       {task("a", today - 1, 11 * 60 + 59, 0), task("b", today - 2, 9 * 60, 0)},
       now - 3 * kDay,
       now,
       {}},
      // A series left open since Monday reminds for today's occurrence, not Monday's.
      {"SeriesRemindsForEachOccurrence",
       {task("s", today - 2, kNine, 0, "FREQ=DAILY")},
       local(today, 8, 0),
       now,
       {{"s", today, local(today, 9, 0), true}}},
      {"SeriesOnOtherDaysIsQuiet",
       {task("s", today - 2, kNine, 0, "FREQ=WEEKLY;BYDAY=MO,FR")},
       local(today, 8, 0),
       now,
       {}},
      // COUNT counts from the current occurrence: two left are Monday's and Tuesday's.
      {"SeriesEndsByItsCount",
       {task("s", today - 2, kNine, 0, "FREQ=DAILY;COUNT=2")},
       local(today - 1, 10, 0),
       now,
       {}},
      {"SeriesDayBeforeItsCurrentOccurrence",
       {task("s", today + 1, kNine, 1440, "FREQ=WEEKLY;BYDAY=TH")},
       local(today, 8, 0),
       now,
       {{"s", today + 1, local(today, 9, 0), true}}},
      // An occurrence's reminder can lie on another UTC day than its own: west of UTC an
      // evening one falls on the next, east of UTC an early one on the day before.
      {"SeriesEveningWestOfUtc",
       {task("s", day(2027, 1, 18), 22 * 60, 0, "FREQ=DAILY")},
       utc(2027, 1, 20, 2, 30),
       utc(2027, 1, 20, 3, 0),
       {{"s", day(2027, 1, 19), utc(2027, 1, 20, 3, 0), false}},
       "America/New_York"},
      {"SeriesEarlyEastOfUtc",
       {task("s", day(2027, 1, 18), 60, 0, "FREQ=DAILY")},
       utc(2027, 1, 19, 16, 30),
       utc(2027, 1, 19, 17, 0),
       {{"s", day(2027, 1, 20), utc(2027, 1, 19, 17, 0), false}},
       "Asia/Shanghai"},
      {"ClockWentBack", {task("a", today, 11 * 60, 0)}, now + kHour, now, {}},
  };
  return kCases;
}

class ReminderClockDueTest : public ::testing::TestWithParam<DueCase> {};

TEST_P(ReminderClockDueTest, OnePerTaskInTheWindow) {
  const DueCase& c = GetParam();
  ScopedTimeZone zone(c.tz);
  auto due = due_reminders(c.tasks, c.last_checked, c.now, kNine);
  ASSERT_TRUE(due) << due.error();
  EXPECT_EQ(*due, c.due);
}

INSTANTIATE_TEST_SUITE_P(ReminderClockWindows, ReminderClockDueTest,
                         ::testing::ValuesIn(due_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct NextCase {
  const char* name;
  std::vector<ReminderTask> tasks;
  int64_t after;
  std::optional<int64_t> next;
};

const std::vector<NextCase>& next_cases() {
  const int64_t today = day(2027, 1, 20);  // a Wednesday
  const int64_t now = local(today, 12, 0);
  static const std::vector<NextCase> kCases = {
      {"Nothing", {}, now, std::nullopt},
      {"TheEarliest",
       {task("a", today + 1, kNine, 0), task("b", today, 15 * 60, 30),
        task("c", today, 13 * 60, 0, std::nullopt, true), task("d", today, 14 * 60, std::nullopt)},
       now,
       local(today, 14, 30)},
      {"PastOnesAreNotNext", {task("a", today, 11 * 60, 0)}, now, std::nullopt},
      {"StrictlyAfter", {task("a", today, 12 * 60, 0)}, now, std::nullopt},
      {"SeriesNextOccurrence",
       {task("s", today - 2, 12 * 60, 0, "FREQ=DAILY")},
       now,
       local(today + 1, 12, 0)},
      {"SeriesSkipsDaysWithoutOccurrence",
       {task("s", today - 2, kNine, 0, "FREQ=WEEKLY;BYDAY=MO,FR")},
       now,
       local(today + 2, 9, 0)},
      {"SeriesADayBefore",
       {task("s", today, kNine, 1440, "FREQ=WEEKLY;BYDAY=WE")},
       now,
       local(today + 6, 9, 0)},
      // A series walked from a start years ago still answers its next occurrence.
      {"SeriesStartedLongAgo",
       {task("s", day(2000, 1, 3), kNine, 0, "FREQ=WEEKLY;BYDAY=MO")},
       now,
       local(today + 5, 9, 0)},
      {"SeriesEnded", {task("s", today - 1, kNine, 0, "FREQ=DAILY;COUNT=2")}, now, std::nullopt},
      {"SeriesEndedByUntil",
       {task("s", today - 5, kNine, 0, "FREQ=DAILY;UNTIL=20270120")},
       now,
       std::nullopt},
      {"CompletedSeries", {task("s", today, 15 * 60, 0, "FREQ=DAILY", true)}, now, std::nullopt},
  };
  return kCases;
}

class ReminderClockNextTest : public ::testing::TestWithParam<NextCase> {};

TEST_P(ReminderClockNextTest, TheTimerWakesForTheEarliest) {
  const NextCase& c = GetParam();
  ScopedTimeZone zone("Europe/Berlin");
  auto next = next_reminder_instant(c.tasks, c.after, kNine);
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(*next, c.next);
  // When the timer wakes there, that reminder is due, on time.
  if (!*next) return;
  auto due = due_reminders(c.tasks, c.after, **next, kNine);
  ASSERT_TRUE(due) << due.error();
  ASSERT_EQ(due->size(), 1u);
  EXPECT_EQ(due->front().at_ms, **next);
  EXPECT_FALSE(due->front().missed);
}

INSTANTIATE_TEST_SUITE_P(ReminderClockTimers, ReminderClockNextTest,
                         ::testing::ValuesIn(next_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A series walked day by day with the timer reminds once for every occurrence over a change
// of the clocks, each at its local time.
TEST(ReminderClock, ASeriesRemindsForEachOccurrenceOverAJump) {
  ScopedTimeZone zone("America/New_York");
  const std::vector<ReminderTask> tasks = {
      task("s", day(2027, 3, 12), kNine, 0, "FREQ=DAILY;COUNT=4")};
  std::vector<int64_t> fired;
  int64_t checked = utc(2027, 3, 12, 0, 0);
  for (int i = 0; i < 10; ++i) {
    auto next = next_reminder_instant(tasks, checked, kNine);
    ASSERT_TRUE(next) << next.error();
    if (!*next) break;
    auto due = due_reminders(tasks, checked, **next, kNine);
    ASSERT_TRUE(due) << due.error();
    for (const auto& r : *due) fired.push_back(r.at_ms);
    checked = **next;
  }
  EXPECT_EQ(fired, (std::vector<int64_t>{utc(2027, 3, 12, 14, 0), utc(2027, 3, 13, 14, 0),
                                         utc(2027, 3, 14, 13, 0), utc(2027, 3, 15, 13, 0)}));
}

struct Refused {
  const char* name;
  ReminderTask task;
  int default_time;
  const char* message;  // the start of the error
};

// One bad task is refused by name, for the caller to report, rather than passed over silently.
TEST(ReminderClock, RefusesBadInputWithAClearError) {
  ScopedTimeZone zone("Europe/Berlin");
  const int64_t d = day(2027, 1, 20);
  const std::vector<Refused> refused = {
      {"DefaultTime", task("a", d, std::nullopt, 0), 1440, "无法计算提醒：默认提醒时间不在"},
      {"Time", task("a", d, 1440, 0), kNine, "无法计算提醒：任务 a 的时间不在"},
      {"NegativeBefore", task("a", d, 600, -1), kNine, "无法计算提醒：任务 a 的提前提醒时间不在"},
      {"BeforeOverAWeek", task("a", d, 600, kMaxReminderBefore + 1), kNine,
       "无法计算提醒：任务 a 的提前提醒时间不在"},
      {"Day", task("a", kLastTaskDay + 1, 600, 0), kNine, "无法计算提醒：任务 a 的日期不在"},
      {"Rule", task("a", d, 600, 0, "every day"), kNine, "无法计算提醒：任务 a 的重复规则无法识别"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    const std::vector<ReminderTask> tasks = {task("ok", d, 600, 0), r.task};
    auto due = due_reminders(tasks, local(d, 0, 0), local(d, 23, 0), r.default_time);
    ASSERT_FALSE(due);
    EXPECT_EQ(due.error().rfind(r.message, 0), 0u) << due.error();
    auto next = next_reminder_instant(tasks, local(d, 0, 0), r.default_time);
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error().rfind(r.message, 0), 0u) << next.error();
  }
}

TEST(ReminderTime, ReadsOnlyHoursAndMinutes) {
  EXPECT_EQ(parse_reminder_time("09:00"), 540);
  EXPECT_EQ(parse_reminder_time("23:59"), 1439);
  for (const char* bad : {"", "9:00", "09:0", "24:00", "12:60", "09-00", "09:00 ", "ab:cd"}) {
    EXPECT_EQ(parse_reminder_time(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace lumaro
