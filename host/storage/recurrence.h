// The days on which a recurring all-day task falls, from its RRULE through libical's recurrence
// iterator, and the bridge operation that answers them for the week and month views.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "bridge/bridge.h"

namespace lumaro {

// The most days one call lists.
inline constexpr int kMaxRecurrenceDays = 1000;
// The longest rule text read; a real rule is a line of a calendar file.
inline constexpr std::size_t kMaxRecurrenceRuleBytes = 1000;

struct RecurrenceDays {
  std::vector<int64_t> days;  // ascending day numbers
  // No occurrence follows the last of `days` (with no days: none on or after `from`).
  bool ended = false;
};

// The occurrences, in the day range [`from`, `to`], of the series that starts on day `start`
// (its DTSTART;VALUE=DATE, where COUNT counts from) and repeats by `rule`, an RRULE value
// without "RRULE:" (e.g. "FREQ=WEEKLY;BYDAY=MO,WE;COUNT=5"); at most `limit` of them.
// Day numbers count days since 1970-01-01. Days are computed as dates, so neither the process's
// time zone nor a DST change moves them. An UNTIL given as a DATE-TIME ends the series on its
// day in UTC. libical computes no date after the year 2582: a series ends there, and a later
// start is refused. Occurrences after the last day a task may have (kLastTaskDay) do not count,
// so a range may reach as far as the caller likes: the next occurrence after day X is
// {from: X + 1, to: kLastTaskDay, limit: 1}.
// Errors, in the interface's language: a rule libical cannot read or that repeats more often
// than daily, `start` outside the days a task may have, `from` after `to`, and `limit` outside
// 1 to kMaxRecurrenceDays.
Result<RecurrenceDays> recurrence_days(std::string_view rule, int64_t start, int64_t from,
                                       int64_t to, int limit);

// A series once its occurrence on `occurrence_day` is done (completed, or skipped): its next
// occurrence, the first strictly after `after` (the later of that day and today), by `rule`
// without its COUNT; and the rule with COUNT down by one, every other part as it was written.
// No next day when COUNT was 1, or when the rule has no occurrence after `after`. Errors as
// recurrence_days'.
struct SeriesStep {
  std::optional<int64_t> next;
  std::string rule;

  bool operator==(const SeriesStep&) const = default;
};
Result<SeriesStep> step_series(std::string_view rule, int64_t occurrence_day, int64_t after);

// For callers that already hold libical_mutex() (storage/icalendar.h): recurrence_days without
// taking it, and the check of a rule alone (its errors as recurrence_days').
Result<RecurrenceDays> recurrence_days_holding_lock(std::string_view rule, int64_t start,
                                                    int64_t from, int64_t to, int limit);
Status check_rule_holding_lock(std::string_view rule);

// A rule's COUNT, as libical reads the rule; none without one or when libical cannot read it.
// REQUIRES: the caller holds libical_mutex().
std::optional<int> rule_count_holding_lock(std::string_view rule);

// `rule` with the value of its COUNT part set to `count`, or the part dropped when `count` is
// none; every other part keeps its text and place. A rule without COUNT gains none.
std::string rule_with_count(std::string_view rule, std::optional<int> count);

// The operation recurrence_days {rule, start, from, to, limit} answers {days: [...], ended},
// or the errors above; numbers must be integers. It works on a worker thread: a series started
// long ago is walked from its start.
class Recurrence : public Facility {
 public:
  void register_operations(Bridge& bridge) override;
};

}  // namespace lumaro
