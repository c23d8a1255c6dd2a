// The days of a recurring all-day task, as libical's recurrence iterator gives them.
#include "storage/recurrence.h"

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

using testing::call;
using testing::ScopedTimeZone;

// Days are counted from 1970-01-01 with no clock or zone involved, so day(2027, 1, 1) is 20819
// wherever the test runs.
int64_t day(int y, unsigned m, unsigned d) {
  // The conversion adds the day number to the first of the month without checking it: day(2027, 2,
  // 30) would quietly give 2 March, so a mistyped date in a table does not fail by itself.
  return std::chrono::sys_days{std::chrono::year{y} / m / d}.time_since_epoch().count();
}

// One row of the table: the arguments of a recurrence_days call, then the answer it must give. The
// row's name also becomes part of the test's name.
struct Case {
  const char* name;
  const char* rule;
  // Both ends of the range belong to it: AcrossADstChange asks for 3 to 7 September and expects
  // both of those days. start may lie after from, and then the listing begins at start.
  int64_t start, from, to;
  // The most days to list. WeeklyOnSeveralDays, with 3, stops at 18 January although the series
  // goes on.
  int limit;
  std::vector<int64_t> days;
  // True when the series has no occurrence after those listed, not merely when the listing
  // stopped. With COUNT=2 and a limit of 2 it is true, though the limit was reached too; a range
  // that closes before a later occurrence leaves it false, even with no days found.
  bool ended;
};

// 2027-01-01 is a Friday, 2027-01-04 a Monday.
const std::vector<Case>& cases() {
  // A local static is built on the first call and lives until the program ends, so the returned
  // reference stays valid. Example of a row: EverySecondWeek starts in the week of Monday 4
  // January, whose Friday the 8th lies before from (the 9th); the week of the 11th is skipped,
  // which leaves the 18th, the 22nd and 1 February.
  static const std::vector<Case> kCases = {
      {"Daily",
       "FREQ=DAILY",
       day(2027, 1, 1),
       day(2027, 3, 10),
       kLastTaskDay,
       1,
       {day(2027, 3, 10)},
       false},
      {"WeekdaysSkipTheWeekend",
       "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR",
       day(2027, 1, 1),
       day(2027, 1, 2),
       kLastTaskDay,
       1,
       {day(2027, 1, 4)},
       false},
      {"WeeklyOnSeveralDays",
       "FREQ=WEEKLY;BYDAY=MO,WE",
       day(2027, 1, 4),
       day(2027, 1, 7),
       kLastTaskDay,
       3,
       {day(2027, 1, 11), day(2027, 1, 13), day(2027, 1, 18)},
       false},
      // Months without a 31st have no occurrence (libical skips them, as the format asks),
      // both with BYMONTHDAY=31 and with the day taken from a DTSTART on the 31st.
      {"MonthlyOnThe31stSkipsShortMonths",
       "FREQ=MONTHLY;BYMONTHDAY=31",
       day(2027, 1, 31),
       day(2027, 2, 1),
       kLastTaskDay,
       3,
       {day(2027, 3, 31), day(2027, 5, 31), day(2027, 7, 31)},
       false},
      {"MonthlyFromThe31stSkipsShortMonths",
       "FREQ=MONTHLY",
       day(2027, 1, 31),
       day(2027, 2, 1),
       kLastTaskDay,
       2,
       {day(2027, 3, 31), day(2027, 5, 31)},
       false},
      {"MonthlyOnTheLastDay",
       "FREQ=MONTHLY;BYMONTHDAY=-1",
       day(2027, 12, 31),
       day(2028, 1, 1),
       kLastTaskDay,
       4,
       {day(2028, 1, 31), day(2028, 2, 29), day(2028, 3, 31), day(2028, 4, 30)},
       false},
      {"SecondMonday",
       "FREQ=MONTHLY;BYDAY=2MO",
       day(2027, 1, 11),
       day(2027, 1, 12),
       kLastTaskDay,
       2,
       {day(2027, 2, 8), day(2027, 3, 8)},
       false},
      {"LastFriday",
       "FREQ=MONTHLY;BYDAY=-1FR",
       day(2027, 1, 29),
       day(2027, 1, 30),
       kLastTaskDay,
       3,
       {day(2027, 2, 26), day(2027, 3, 26), day(2027, 4, 30)},
       false},
      {"LastWorkdayBySetpos",
       "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1",
       day(2027, 1, 29),
       day(2027, 1, 30),
       kLastTaskDay,
       2,
       {day(2027, 2, 26), day(2027, 3, 31)},
       false},
      // Only leap years have a 29 February: libical skips the others.
      {"YearlyOn29February",
       "FREQ=YEARLY",
       day(2028, 2, 29),
       day(2028, 3, 1),
       kLastTaskDay,
       2,
       {day(2032, 2, 29), day(2036, 2, 29)},
       false},
      {"EverySecondDay",
       "FREQ=DAILY;INTERVAL=2",
       day(2027, 1, 1),
       day(2027, 1, 2),
       kLastTaskDay,
       2,
       {day(2027, 1, 3), day(2027, 1, 5)},
       false},
      {"EveryThirdDay",
       "FREQ=DAILY;INTERVAL=3",
       day(2027, 1, 1),
       day(2027, 1, 2),
       kLastTaskDay,
       2,
       {day(2027, 1, 4), day(2027, 1, 7)},
       false},
      {"EverySecondWeek",
       "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,FR",
       day(2027, 1, 4),
       day(2027, 1, 9),
       kLastTaskDay,
       3,
       {day(2027, 1, 18), day(2027, 1, 22), day(2027, 2, 1)},
       false},
      {"EveryThirdWeek",
       "FREQ=WEEKLY;INTERVAL=3",
       day(2027, 1, 4),
       day(2027, 1, 5),
       kLastTaskDay,
       2,
       {day(2027, 1, 25), day(2027, 2, 15)},
       false},
      {"EverySecondMonth",
       "FREQ=MONTHLY;INTERVAL=2",
       day(2027, 1, 15),
       day(2027, 1, 16),
       kLastTaskDay,
       2,
       {day(2027, 3, 15), day(2027, 5, 15)},
       false},
      {"EveryThirdMonth",
       "FREQ=MONTHLY;INTERVAL=3",
       day(2027, 11, 15),
       day(2027, 11, 16),
       kLastTaskDay,
       2,
       {day(2028, 2, 15), day(2028, 5, 15)},
       false},
      {"EverySecondYear",
       "FREQ=YEARLY;INTERVAL=2",
       day(2027, 6, 1),
       day(2027, 6, 2),
       kLastTaskDay,
       2,
       {day(2029, 6, 1), day(2031, 6, 1)},
       false},
      {"EveryThirdYear",
       "FREQ=YEARLY;INTERVAL=3",
       day(2027, 6, 1),
       day(2027, 6, 2),
       kLastTaskDay,
       2,
       {day(2030, 6, 1), day(2033, 6, 1)},
       false},
      {"UntilADate",
       "FREQ=DAILY;UNTIL=20270110",
       day(2027, 1, 1),
       day(2027, 1, 8),
       kLastTaskDay,
       10,
       {day(2027, 1, 8), day(2027, 1, 9), day(2027, 1, 10)},
       true},
      // A DATE-TIME UNTIL ends the series on its day in UTC, whatever its hour.
      {"UntilMidnightUtc",
       "FREQ=DAILY;UNTIL=20270110T000000Z",
       day(2027, 1, 1),
       day(2027, 1, 9),
       kLastTaskDay,
       10,
       {day(2027, 1, 9), day(2027, 1, 10)},
       true},
      {"UntilTheDaysLastSecondUtc",
       "FREQ=DAILY;UNTIL=20270110T235959Z",
       day(2027, 1, 1),
       day(2027, 1, 9),
       kLastTaskDay,
       10,
       {day(2027, 1, 9), day(2027, 1, 10)},
       true},
      {"UntilBeforeTheLastWeeklyDay",
       "FREQ=WEEKLY;BYDAY=MO;UNTIL=20270117",
       day(2027, 1, 4),
       day(2027, 1, 5),
       kLastTaskDay,
       10,
       {day(2027, 1, 11)},
       true},
      {"CountFromTheStart",
       "FREQ=WEEKLY;BYDAY=MO,WE;COUNT=5",
       day(2027, 1, 4),
       day(2026, 12, 1),
       kLastTaskDay,
       10,
       {day(2027, 1, 4), day(2027, 1, 6), day(2027, 1, 11), day(2027, 1, 13), day(2027, 1, 18)},
       true},
      {"CountCountsOccurrencesBeforeTheRange",
       "FREQ=WEEKLY;BYDAY=MO,WE;COUNT=5",
       day(2027, 1, 4),
       day(2027, 1, 12),
       kLastTaskDay,
       10,
       {day(2027, 1, 13), day(2027, 1, 18)},
       true},
      {"LastOccurrenceFillsTheLimit",
       "FREQ=DAILY;COUNT=2",
       day(2027, 1, 1),
       day(2027, 1, 1),
       kLastTaskDay,
       2,
       {day(2027, 1, 1), day(2027, 1, 2)},
       true},
      {"EndedSeries",
       "FREQ=DAILY;COUNT=3",
       day(2027, 1, 1),
       day(2027, 1, 10),
       kLastTaskDay,
       1,
       {},
       true},
      {"EndedByUntil",
       "FREQ=MONTHLY;UNTIL=20270301",
       day(2027, 1, 5),
       day(2027, 3, 6),
       kLastTaskDay,
       1,
       {},
       true},
      {"LookedForBeforeTheStart",
       "FREQ=WEEKLY",
       day(2027, 1, 6),
       day(2026, 12, 1),
       kLastTaskDay,
       1,
       {day(2027, 1, 6)},
       false},
      {"RangeAcrossAYearEnd",
       "FREQ=WEEKLY;BYDAY=FR",
       day(2026, 12, 4),
       day(2026, 12, 28),
       day(2027, 1, 10),
       10,
       {day(2027, 1, 1), day(2027, 1, 8)},
       false},
      {"NoneInTheRangeButLater",
       "FREQ=MONTHLY",
       day(2027, 1, 20),
       day(2027, 2, 1),
       day(2027, 2, 10),
       10,
       {},
       false},
      // Chile moves its clocks at midnight, so there 2027-09-05 00:00 does not exist.
      {"AcrossADstChange",
       "FREQ=DAILY",
       day(2027, 9, 1),
       day(2027, 9, 3),
       day(2027, 9, 7),
       10,
       {day(2027, 9, 3), day(2027, 9, 4), day(2027, 9, 5), day(2027, 9, 6), day(2027, 9, 7)},
       false},
      // libical computes no date after 2582: there its series end.
      {"EndsWhereLibicalStops",
       "FREQ=DAILY",
       day(2582, 12, 30),
       day(2582, 12, 1),
       kLastTaskDay,
       10,
       {day(2582, 12, 30), day(2582, 12, 31)},
       true},
  };
  return kCases;
}

// Takes one Case as its parameter, so each row runs and fails as a test of its own.
class RecurrenceDaysTest : public ::testing::TestWithParam<Case> {};

// Every row in zones with and without DST, one of them changing at midnight: days are dates.
TEST_P(RecurrenceDaysTest, ListsTheDaysInEveryTimeZone) {
  const Case& c = GetParam();
  // Kiritimati is 14 hours ahead of UTC: midnight there is 10:00 of the previous day in UTC. A day
  // computed by way of local time would come out one too early.
  for (const char* tz : {"UTC", "America/Santiago", "America/New_York", "Pacific/Kiritimati"}) {
    // The test's name tells only the row, so the trace adds the zone to a failure message.
    SCOPED_TRACE(tz);
    // Declared inside the loop, so the object of one pass is destroyed before the next zone's is
    // made.
    ScopedTimeZone zone(tz);
    const auto found = recurrence_days(c.rule, c.start, c.from, c.to, c.limit);
    // Must be fatal: the lines below dereference found, which holds no days after an error. A
    // failure here also skips the row's remaining zones.
    ASSERT_TRUE(found) << found.error();
    // Compares the whole list, so a missing, extra or misplaced day fails.
    EXPECT_EQ(found->days, c.days);
    EXPECT_EQ(found->ended, c.ended);
  }
}

// The last argument names each test after its row instead of its index. GoogleTest accepts only
// letters, digits and underscores there and wants no name twice, so a new row needs a unique name
// without spaces or hyphens.
INSTANTIATE_TEST_SUITE_P(Rules, RecurrenceDaysTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A call that must fail. Only the beginning of the error is compared, so a row may leave out the
// part that varies, such as the rule quoted after the colon.
struct Refused {
  const char* name;
  const char* rule;
  int64_t start, from, to;
  int limit;
  const char* message;  // the start of the error
};

TEST(RecurrenceDays, RefusesBadInputWithAClearError) {
  // Used as start, from and to alike, it makes a valid range of one day, so a row fails for the
  // one thing it gets wrong.
  const int64_t d = day(2027, 1, 1);
  // StartTooEarly and StartTooLate step one day outside the task days, while StartBeyondLibical
  // expects a different message: 1 January 2583 is the day after the last one libical computes.
  // LimitTooLarge is likewise just one past the maximum.
  const std::vector<Refused> refused = {
      {"Empty", "", d, d, d, 1, "重复规则是空的"},
      {"NotARule", "every monday", d, d, d, 1, "重复规则无法识别：every monday"},
      {"NoFrequency", "BYDAY=MO", d, d, d, 1, "重复规则无法识别：BYDAY=MO"},
      {"Hourly", "FREQ=HOURLY", d, d, d, 1, "重复规则无法识别：任务最多每天重复一次"},
      {"Minutely", "FREQ=MINUTELY;COUNT=3", d, d, d, 1, "重复规则无法识别：任务最多每天重复一次"},
      {"Secondly", "FREQ=SECONDLY", d, d, d, 1, "重复规则无法识别：任务最多每天重复一次"},
      {"BadUntil", "FREQ=DAILY;UNTIL=someday", d, d, d, 1, "重复规则无法识别："},
      {"WithPrefix", "RRULE:FREQ=DAILY", d, d, d, 1, "重复规则无法识别："},
      {"StartTooEarly", "FREQ=DAILY", kFirstTaskDay - 1, d, d, 1, "重复任务的开始日期不在"},
      {"StartTooLate", "FREQ=DAILY", kLastTaskDay + 1, d, d, 1, "重复任务的开始日期不在"},
      {"StartBeyondLibical", "FREQ=DAILY", day(2583, 1, 1), d, d, 1, "重复任务的开始日期太晚"},
      {"FromAfterTo", "FREQ=DAILY", d, d + 1, d, 1, "查找重复日期的范围无效"},
      {"NoLimit", "FREQ=DAILY", d, d, d, 0, "一次最多列出 1000 个重复日期"},
      {"LimitTooLarge", "FREQ=DAILY", d, d, d, kMaxRecurrenceDays + 1, "一次最多列出"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    const auto found = recurrence_days(r.rule, r.start, r.from, r.to, r.limit);
    // Fatal, because error() may be read only when there is no value. The rows after a failing one
    // are then not tried.
    ASSERT_FALSE(found);
    // With position 0, rfind can match only at the very start: it returns 0 for a prefix and npos
    // otherwise. A message that merely contains the text further on does not pass.
    EXPECT_EQ(found.error().rfind(r.message, 0), 0u) << found.error();
  }
}

TEST(RecurrenceDays, TheBridgeOperationAnswersDaysAndRefusesBadArguments) {
  Bridge bridge;
  Recurrence recurrence;
  // The operation is called by name below, so it has to be registered before the first call.
  recurrence.register_operations(bridge);
  // COUNT runs from start, not from the range: the five occurrences are 4, 6, 11, 13 and 18
  // January. From the 12th on two are left, and as the fifth is among them the series has ended,
  // well below the limit of 10.
  const Json args = {{"rule", "FREQ=WEEKLY;BYDAY=MO,WE;COUNT=5"},
                     {"start", day(2027, 1, 4)},
                     {"from", day(2027, 1, 12)},
                     {"to", day(2027, 12, 31)},
                     {"limit", 10}};
  const Answer a = call(bridge, "recurrence_days", args);
  ASSERT_TRUE(a.ok) << a.error;
  // The extra parentheses keep the macro from splitting the braced value at its commas.
  EXPECT_EQ(a.value, (Json{{"days", {day(2027, 1, 13), day(2027, 1, 18)}}, {"ended", true}}));

  Json hourly = args;
  hourly["rule"] = "FREQ=HOURLY";
  EXPECT_EQ(call(bridge, "recurrence_days", hourly).error.rfind("重复规则无法识别：", 0), 0u);
  // Each argument is required and checked for its type: it is left out once and given as 1.5 once,
  // which is neither a string for the rule nor a whole number for the others.
  for (const char* member : {"rule", "start", "from", "to", "limit"}) {
    SCOPED_TRACE(member);
    // A fresh copy for each attempt keeps the other four arguments valid, so the refusal can come
    // only from this one.
    Json missing = args;
    missing.erase(member);
    EXPECT_FALSE(call(bridge, "recurrence_days", missing).ok);
    Json fraction = args;
    fraction[member] = 1.5;
    EXPECT_FALSE(call(bridge, "recurrence_days", fraction).ok);
  }
  Json huge = args;
  // A whole number too large for a 32-bit int, which must get the ordinary limit message. The
  // int64_t matters: shifting a plain int by 40 bits would be undefined.
  huge["limit"] = int64_t{1} << 40;
  EXPECT_EQ(call(bridge, "recurrence_days", huge).error, "一次最多列出 1000 个重复日期");
}

// One call of step_series: a task at occurrence is done on the day after, and the series moves on
// from there.
struct Step {
  const char* name;
  const char* rule;
  // The next day must be later than both. Done early, on the 2nd for the 6th, a Monday and
  // Wednesday series goes to the 11th; overdue from the 4th and done on the 20th, it goes to the
  // 25th, since the 20th itself does not count.
  int64_t occurrence, after;
  // Empty when the series is over.
  std::optional<int64_t> next;
  // When there is no next day the rule comes back unchanged, so COUNT=1 stays as it is and does
  // not become COUNT=0.
  const char* stepped;  // the rule after the step
};

// 2027-01-04 is a Monday; 2028 is a leap year.
TEST(StepSeries, MovesToTheNextOccurrenceAndCountsDown) {
  // COUNT here counts steps, not calendar days. In OverdueSkipsToAfterToday a COUNT=5 from 4
  // January would run out on the 18th, yet the series goes on to the 25th with COUNT=4. UNTIL does
  // hold against the calendar: the same delay in OverduePastUntilEnds ends the series. At
  // kLastTaskDay the answer is an end, not an error.
  const std::vector<Step> steps = {
      {"WeeklyOnSeveralDays", "FREQ=WEEKLY;BYDAY=MO,WE;COUNT=5", day(2027, 1, 4), day(2027, 1, 4),
       day(2027, 1, 6), "FREQ=WEEKLY;BYDAY=MO,WE;COUNT=4"},
      {"DailyWithoutCount", "FREQ=DAILY", day(2027, 1, 4), day(2027, 1, 4), day(2027, 1, 5),
       "FREQ=DAILY"},
      {"EveryOtherWeek", "FREQ=WEEKLY;INTERVAL=2", day(2027, 1, 4), day(2027, 1, 4),
       day(2027, 1, 18), "FREQ=WEEKLY;INTERVAL=2"},
      {"MonthlySecondTuesday", "FREQ=MONTHLY;BYDAY=2TU;COUNT=3", day(2027, 1, 12),
       day(2027, 1, 12), day(2027, 2, 9), "FREQ=MONTHLY;BYDAY=2TU;COUNT=2"},
      {"MonthlyLastWeekdayBySetpos", "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1;COUNT=3",
       day(2027, 1, 29), day(2027, 1, 29), day(2027, 2, 26),
       "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1;COUNT=2"},
      {"MonthlyOnThe31stSkipsFebruary", "FREQ=MONTHLY;BYMONTHDAY=31", day(2027, 1, 31),
       day(2027, 1, 31), day(2027, 3, 31), "FREQ=MONTHLY;BYMONTHDAY=31"},
      {"YearlyOn29FebruaryWaitsForALeapYear", "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29",
       day(2028, 2, 29), day(2028, 2, 29), day(2032, 2, 29), "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29"},
      {"CountOfOneEnds", "FREQ=DAILY;COUNT=1", day(2027, 1, 4), day(2027, 1, 4), std::nullopt,
       "FREQ=DAILY;COUNT=1"},
      {"UntilPassedEnds", "FREQ=WEEKLY;UNTIL=20270110", day(2027, 1, 4), day(2027, 1, 4),
       std::nullopt, "FREQ=WEEKLY;UNTIL=20270110"},
      {"UntilOnTheNextDayKeepsIt", "FREQ=WEEKLY;UNTIL=20270111T000000Z", day(2027, 1, 4),
       day(2027, 1, 4), day(2027, 1, 11), "FREQ=WEEKLY;UNTIL=20270111T000000Z"},
      // Done before its day (today is earlier): the next one still follows the occurrence.
      {"CompletedEarly", "FREQ=WEEKLY;BYDAY=MO,WE;COUNT=5", day(2027, 1, 6), day(2027, 1, 2),
       day(2027, 1, 11), "FREQ=WEEKLY;BYDAY=MO,WE;COUNT=4"},
      // Overdue: the occurrences missed meanwhile are passed over, COUNT goes down by one only.
      {"OverdueSkipsToAfterToday", "FREQ=WEEKLY;BYDAY=MO,WE;COUNT=5", day(2027, 1, 4),
       day(2027, 1, 20), day(2027, 1, 25), "FREQ=WEEKLY;BYDAY=MO,WE;COUNT=4"},
      {"OverduePastUntilEnds", "FREQ=DAILY;UNTIL=20270110", day(2027, 1, 4), day(2027, 1, 20),
       std::nullopt, "FREQ=DAILY;UNTIL=20270110"},
      // Only COUNT's value changes: other parts keep their order, case and text.
      {"PartsInAnotherOrderStay", "COUNT=3;BYDAY=WE;WKST=SU;FREQ=WEEKLY;INTERVAL=1",
       day(2027, 1, 6), day(2027, 1, 6), day(2027, 1, 13),
       "COUNT=2;BYDAY=WE;WKST=SU;FREQ=WEEKLY;INTERVAL=1"},
      {"LowerCaseStays", "freq=daily;count=2", day(2027, 1, 4), day(2027, 1, 4), day(2027, 1, 5),
       "freq=daily;count=1"},
      {"AtTheLastTaskDay", "FREQ=DAILY", kLastTaskDay, kLastTaskDay, std::nullopt, "FREQ=DAILY"},
      // Santiago's clocks go from 00:00 to 01:00 on 5 September 2027: that day still comes.
      {"DailyOverAMidnightDstChange", "FREQ=DAILY;COUNT=3", day(2027, 9, 4), day(2027, 9, 4),
       day(2027, 9, 5), "FREQ=DAILY;COUNT=2"},
  };
  // In zones with and without DST, one of them changing at midnight: days are dates.
  for (const char* tz : {"UTC", "America/Santiago", "Pacific/Kiritimati"}) {
    ScopedTimeZone zone(tz);
    for (const Step& s : steps) {
      // Zone and row together, since all the rows share one test.
      SCOPED_TRACE(std::string(tz) + " " + s.name);
      const auto step = step_series(s.rule, s.occurrence, s.after);
      ASSERT_TRUE(step) << step.error();
      // Two optionals are equal when both are empty or both hold the same day, so this also checks
      // that a series ends exactly where it should.
      EXPECT_EQ(step->next, s.next);
      // Compared as text: a rule rewritten in another order or case would fail even if it meant
      // the same.
      EXPECT_EQ(step->rule, s.stepped);
    }
  }
}

// A bad rule or day comes back as the same error recurrence_days gives, not as a series that has
// ended.
TEST(StepSeries, RefusesWhatRecurrenceDaysRefuses) {
  const int64_t d = day(2027, 1, 4);
  EXPECT_EQ(step_series("every monday", d, d).error().rfind("重复规则无法识别：", 0), 0u);
  EXPECT_EQ(step_series("FREQ=HOURLY;COUNT=2", d, d).error().rfind("重复规则无法识别：", 0), 0u);
  EXPECT_EQ(step_series("", d, d).error(), "重复规则是空的");
  // The occurrence takes the place of the start date, so it is held to the same range and gets the
  // start date's message.
  EXPECT_EQ(step_series("FREQ=DAILY", kFirstTaskDay - 1, d).error().rfind("重复任务的开始日期不在", 0),
            0u);
}

TEST(RuleWithCount, ChangesOrDropsOnlyTheCountPart) {
  // Dropping the part must take one semicolon with it, here between two parts and below at the
  // front, where no leading semicolon may remain.
  EXPECT_EQ(rule_with_count("FREQ=DAILY;COUNT=3;BYDAY=MO", std::nullopt), "FREQ=DAILY;BYDAY=MO");
  EXPECT_EQ(rule_with_count("COUNT=3;FREQ=DAILY", std::nullopt), "FREQ=DAILY");
  // The whole number is replaced, from two digits to one, and not just its first digit.
  EXPECT_EQ(rule_with_count("FREQ=DAILY;COUNT=10", 7), "FREQ=DAILY;COUNT=7");
  // A rule without COUNT stays endless: the number given is not added to it.
  EXPECT_EQ(rule_with_count("FREQ=DAILY;BYSETPOS=1", 7), "FREQ=DAILY;BYSETPOS=1");
}

}  // namespace
}  // namespace lumaro
