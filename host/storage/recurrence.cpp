/*
 * Turns a rule's text and a start day into the day numbers on which a series falls. parse_rule
 * gives libical's form of the rule, recurrence_days_holding_lock walks libical's iterator over it,
 * and step_series uses both to move a series on by one occurrence, with rule_with_count editing
 * the text. Functions that reach libical either take its mutex or, like parse_rule and those named
 * _holding_lock, expect it to be held. The bridge operation checks its arguments first and leaves
 * the walk to a background answer.
 */
#include "storage/recurrence.h"

#include <glib.h>
#include <libical/ical.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "base/utf8.h"
#include "storage/icalendar.h"
#include "storage/task.h"

namespace lumaro {
namespace {

namespace chr = std::chrono;

struct IteratorFree {
  void operator()(icalrecur_iterator* it) const { icalrecur_iterator_free(it); }
};

// Day 0 gives 1970-01-01 and day 31 gives 1970-02-01. The value stays a DATE, as
// icaltime_null_date sets is_date.
icaltimetype date_of_day(int64_t day) {
  const chr::year_month_day date{chr::sys_days{chr::days{day}}};
  // icaltime_null_date marks its time as -1, which the iterator would step on: a date has 0.
  icaltimetype t = icaltime_null_date();
  t.hour = t.minute = t.second = 0;
  t.year = static_cast<int>(date.year());
  t.month = static_cast<int>(static_cast<unsigned>(date.month()));
  t.day = static_cast<int>(static_cast<unsigned>(date.day()));
  return t;
}

// The inverse of date_of_day; it reads the calendar date alone, so a time or zone in `t` changes
// nothing.
int64_t day_of_date(const icaltimetype& t) {
  const chr::year_month_day date{chr::year{t.year}, chr::month{static_cast<unsigned>(t.month)},
                                 chr::day{static_cast<unsigned>(t.day)}};
  return chr::sys_days{date}.time_since_epoch().count();
}

// The start of a rule for quoting in an error.
std::string quoted(std::string_view rule) { return utf8_excerpt(rule, 60); }

Result<icalrecurrencetype> parse_rule(std::string_view rule) {
  const std::string text(rule);
  if (text.empty()) return Error{"重复规则是空的"};
  // c_str() ends at the first NUL, so libical would read only the text before it and could accept
  // a rule whose rest nobody looked at.
  if (rule.size() > kMaxRecurrenceRuleBytes || text.find('\0') != std::string::npos) {
    return Error{"重复规则无法识别：" + quoted(rule)};
  }
  // icalerrno keeps its value between calls: an error left by earlier work would make a good rule
  // look unreadable.
  icalerror_clear_errno();
  icalrecurrencetype recur = icalrecurrencetype_from_string(text.c_str());
  if (recur.freq == ICAL_NO_RECURRENCE || icalerrno != ICAL_NO_ERROR) {
    icalerror_clear_errno();
    return Error{"重复规则无法识别：" + quoted(rule)};
  }
  // libical orders its frequencies from SECONDLY up to YEARLY, so a value below DAILY is hourly,
  // minutely or secondly.
  if (recur.freq < ICAL_DAILY_RECURRENCE) {
    return Error{"重复规则无法识别：任务最多每天重复一次（" + quoted(rule) + "）"};
  }
  if (recur.interval < 1) return Error{"重复规则无法识别：" + quoted(rule)};
  // An all-day series ends on UNTIL's day: a DATE-TIME (in UTC, as the format asks) counts as
  // its date, so that no hour of it decides whether that day's occurrence is in.
  if (!icaltime_is_null_time(recur.until) && !recur.until.is_date) {
    // Conversion has to come before is_date is set, since libical leaves a DATE unconverted.
    // UNTIL=20240510T080000Z becomes the date 10 May 2024, and an occurrence on that day still
    // belongs to the series.
    recur.until = icaltime_convert_to_zone(recur.until, icaltimezone_get_utc_timezone());
    recur.until.is_date = 1;
    recur.until.hour = recur.until.minute = recur.until.second = 0;
    recur.until.zone = nullptr;
  }
  return recur;
}

}  // namespace

Result<RecurrenceDays> recurrence_days(std::string_view rule, int64_t start, int64_t from,
                                       int64_t to, int limit) {
  const std::lock_guard lock(libical_mutex());
  return recurrence_days_holding_lock(rule, start, from, to, limit);
}

Status check_rule_holding_lock(std::string_view rule) {
  auto recur = parse_rule(rule);
  if (!recur) return Error{recur.error()};
  return ok_status();
}

// libical leaves count at 0 for a rule without COUNT. An unreadable rule gives none as well, so a
// caller cannot tell the two apart here.
std::optional<int> rule_count_holding_lock(std::string_view rule) {
  auto recur = parse_rule(rule);
  if (!recur || recur->count <= 0) return std::nullopt;
  return recur->count;
}

// Splits at each semicolon and joins the kept parts again. With count 4, "FREQ=DAILY;COUNT=5"
// becomes "FREQ=DAILY;COUNT=4"; with none, "COUNT=5;FREQ=DAILY" becomes "FREQ=DAILY", because
// `first` leaves no separator behind. It is plain text work and needs no mutex.
std::string rule_with_count(std::string_view rule, std::optional<int> count) {
  std::string out;
  bool first = true;
  size_t start = 0;
  for (;;) {
    // The last part has no semicolon after it: npos becomes the rule's size, which ends the loop
    // below.
    const size_t end = std::min(rule.find(';', start), rule.size());
    const std::string_view part = rule.substr(start, end - start);
    const std::string_view name = part.substr(0, part.find('='));
    std::string kept(part);
    bool keep = true;
    // The length test comes first to keep the comparison inside the view, which has no terminating
    // NUL, and to pass over longer names that begin with COUNT.
    if (name.size() == 5 && g_ascii_strncasecmp(name.data(), "COUNT", 5) == 0) {
      keep = count.has_value();
      if (count) kept = std::string(name) + "=" + std::to_string(*count);
    }
    if (keep) {
      if (!first) out += ';';
      out += kept;
      first = false;
    }
    if (end == rule.size()) break;
    start = end + 1;
  }
  return out;
}

// Days passed over do not use up COUNT. For "FREQ=DAILY;COUNT=3" with occurrence_day 100 and after
// 104, the search starts at 105, next is 105 and the new rule says COUNT=2.
Result<SeriesStep> step_series(std::string_view rule, int64_t occurrence_day, int64_t after) {
  const std::lock_guard lock(libical_mutex());
  auto recur = parse_rule(rule);
  if (!recur) return Error{recur.error()};
  SeriesStep step{std::nullopt, std::string(rule)};
  // COUNT counts the occurrences left, this one included: at 1 the series ends here.
  if (recur->count == 1) return step;
  // The next occurrence follows the one done even when it was done early.
  const int64_t from = std::max(after, occurrence_day) + 1;
  // Beyond this day the look-up would get a range that starts after its end and answer with an
  // error instead of the end of the series.
  if (from > kLastTaskDay) return step;
  // COUNT is dropped because the look-up would otherwise count the passed-over days too and could
  // end the series early. The mutex is already held, hence the variant that does not take it.
  auto found = recurrence_days_holding_lock(rule_with_count(rule, std::nullopt), occurrence_day,
                                            from, kLastTaskDay, 1);
  if (!found) return Error{found.error()};
  if (found->days.empty()) return step;
  step.next = found->days.front();
  if (recur->count > 1) step.rule = rule_with_count(rule, recur->count - 1);
  return step;
}

Result<RecurrenceDays> recurrence_days_holding_lock(std::string_view rule, int64_t start,
                                                    int64_t from, int64_t to, int limit) {
  auto recur = parse_rule(rule);
  if (!recur) return Error{recur.error()};
  if (start < kFirstTaskDay || start > kLastTaskDay) {
    return Error{"重复任务的开始日期不在 " + std::to_string(kFirstTaskYear) + " 到 " +
                 std::to_string(kLastTaskYear) + " 年之间"};
  }
  if (from > to) return Error{"查找重复日期的范围无效：开始晚于结束"};
  if (limit < 1 || limit > kMaxRecurrenceDays) {
    return Error{"一次最多列出 " + std::to_string(kMaxRecurrenceDays) + " 个重复日期"};
  }
  // Start 100 with the range 90 to 95 moves `from` to 100; the first occurrence then lies past 95,
  // and the answer is empty with `ended` false.
  from = std::max(from, start);
  RecurrenceDays result;
  if (from > kLastTaskDay) {
    result.ended = true;
    return result;
  }

  std::unique_ptr<icalrecur_iterator, IteratorFree> it{
      icalrecur_iterator_new(*recur, date_of_day(start))};
  // libical computes no date after the year 2582 and makes no iterator for a later start.
  if (!it) return Error{"重复任务的开始日期太晚，无法计算它的重复日期"};
  // Without COUNT the iterator can jump to `from`; with it, the occurrences before `from` are
  // counted, so the walk begins at the start (bounded by the last day a task may have).
  if (recur->count == 0 && from > start) icalrecur_iterator_set_start(it.get(), date_of_day(from));

  const int64_t last = std::min(to, kLastTaskDay);
  for (;;) {
    const icaltimetype next = icalrecur_iterator_next(it.get());
    if (icaltime_is_null_time(next)) {
      result.ended = true;
      break;
    }
    const int64_t day = day_of_date(next);
    if (day > kLastTaskDay) {
      result.ended = true;
      break;
    }
    if (day < from) continue;
    // The limit is tested only once a further occurrence is in hand, which is how `ended` is
    // known. With limit 5, a series of five runs out on the sixth call and sets `ended`; a longer
    // one stops here and leaves it false.
    if (day > last || static_cast<int>(result.days.size()) == limit) break;
    result.days.push_back(day);
  }
  return result;
}

namespace {

Result<int64_t> integer_arg(const Json& args, const char* name) {
  const auto it = args.find(name);
  if (it == args.end() || !it->is_number_integer()) {
    return Error{invalid_argument(name, "recurrence_days", "an integer").message};
  }
  return it->get<int64_t>();
}

}  // namespace

void Recurrence::register_operations(Bridge& bridge) {
  bridge.add("recurrence_days", [](const Json& args, Reply& reply) {
    auto rule = text_arg(args, "rule", "recurrence_days");
    if (!rule) return reply.reject(rule.error());
    int64_t numbers[4];
    const char* names[4] = {"start", "from", "to", "limit"};
    for (int i = 0; i < 4; ++i) {
      auto n = integer_arg(args, names[i]);
      if (!n) return reply.reject(n.error());
      numbers[i] = *n;
    }
    // Checked while still 64 bits wide: the cast to int below would turn 4294967297 into 1.
    if (numbers[3] < 1 || numbers[3] > kMaxRecurrenceDays) {
      return reply.reject("一次最多列出 " + std::to_string(kMaxRecurrenceDays) + " 个重复日期");
    }
    // The lambda owns the rule and the numbers, so it needs nothing of `args` after this handler
    // returns.
    answer_in_background(
        [rule = std::move(rule).value(), start = numbers[0], from = numbers[1], to = numbers[2],
         limit = static_cast<int>(numbers[3])]() -> Result<Json> {
          auto found = recurrence_days(rule, start, from, to, limit);
          if (!found) return Error{found.error()};
          return Json{{"days", found->days}, {"ended", found->ended}};
        },
        std::move(reply));
  });
}

}  // namespace lumaro
