#include "storage/icalendar.h"

#include <glib.h>
#include <libical/ical.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <set>
#include <utility>

#include "base/utf8.h"
#include "base/worker.h"
#include "storage/recurrence.h"
#include "storage/reminder_clock.h"

namespace lumaro {
namespace {

namespace chr = std::chrono;

// The years a day or a time may fall in: those of a task.
constexpr int kFirstYear = kFirstTaskYear;
constexpr int kLastYear = kLastTaskYear;
constexpr int64_t kFirstDay = kFirstTaskDay;
constexpr int64_t kLastDay = kLastTaskDay;

struct ComponentFree {
  void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using Component = std::unique_ptr<icalcomponent, ComponentFree>;

struct ParserFree {
  void operator()(icalparser* p) const { icalparser_free(p); }
};

// libical's allocated texts.
struct BufferFree {
  void operator()(char* text) const { icalmemory_free_buffer(text); }
};
using Buffer = std::unique_ptr<char, BufferFree>;

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = g_ascii_toupper(c);
  return out;
}

bool is_name_char(char c) { return g_ascii_isalnum(c) || c == '-'; }

std::optional<int64_t> day_of_civil(int year, int month, int day) {
  if (year < kFirstYear || year > kLastYear || month < 1 || month > 12 || day < 1 || day > 31) {
    return std::nullopt;
  }
  const chr::year_month_day date{chr::year{year}, chr::month{static_cast<unsigned>(month)},
                                 chr::day{static_cast<unsigned>(day)}};
  if (!date.ok()) return std::nullopt;
  return chr::sys_days{date}.time_since_epoch().count();
}

// REQUIRES: kFirstDay <= day <= kLastDay
chr::year_month_day civil_of_day(int64_t day) {
  return chr::year_month_day{chr::sys_days{chr::days{day}}};
}

// --- Writing ----------------------------------------------------------------------------------

bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f;
  });
}

// The title as the file carries it: CR LF and CR become LF, since libical drops a CR from text;
// other control characters but tab have no place in a text value and are dropped.
std::string title_for_file(std::string_view title) {
  std::string out;
  out.reserve(title.size());
  for (size_t i = 0; i < title.size(); ++i) {
    const auto c = static_cast<unsigned char>(title[i]);
    if (c == '\r') {
      out += '\n';
      if (i + 1 < title.size() && title[i + 1] == '\n') ++i;
    } else if (c == '\n' || c == '\t' || (c >= 0x20 && c != 0x7f)) {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Entry `index` of a list of tasks, or the one task of a call (index 0).
Result<Task> decode_task(const Json& entry, size_t index) {
  if (!entry.is_object()) {
    return Error{"tasks[" + std::to_string(index) + "] must be a task object"};
  }
  auto task = task_from_json(entry);
  if (!task) return Error{"tasks[" + std::to_string(index) + "]: " + task.error()};
  return task;
}

// Each task's 1-based place in its own list (its day, or the undecided list) by orderIndex;
// equal indexes keep the input order.
std::vector<int64_t> places_in_lists(const std::vector<Task>& tasks) {
  std::vector<size_t> order(tasks.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&tasks](size_t a, size_t b) {
    if (tasks[a].date != tasks[b].date) return tasks[a].date < tasks[b].date;
    return tasks[a].order_index < tasks[b].order_index;
  });
  std::vector<int64_t> place(tasks.size());
  int64_t n = 0;
  for (size_t k = 0; k < order.size(); ++k) {
    if (k == 0 || tasks[order[k]].date != tasks[order[k - 1]].date) n = 0;
    place[order[k]] = ++n;
  }
  return place;
}

// The shortest text that reads back as the same double.
std::string shortest_text(double value) {
  char buffer[40];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string yyyymmdd(int64_t day) {
  const auto date = civil_of_day(day);
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d%02u%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return buffer;
}

icaltimetype utc_time(int64_t seconds) {
  return icaltime_from_timet_with_zone(static_cast<time_t>(seconds), 0,
                                       icaltimezone_get_utc_timezone());
}

icaltimetype date_value(int64_t day) {
  const auto date = civil_of_day(day);
  icaltimetype t = icaltime_null_date();
  t.year = static_cast<int>(date.year());
  t.month = static_cast<int>(static_cast<unsigned>(date.month()));
  t.day = static_cast<int>(static_cast<unsigned>(date.day()));
  return t;
}

void add_x_property(icalcomponent* component, const char* name, const std::string& value) {
  icalproperty* p = icalproperty_new_x(value.c_str());
  icalproperty_set_x_name(p, name);
  icalcomponent_add_property(component, p);
}

// --- Reading: the text as content lines ------------------------------------------------------

std::string on_line(int line) { return "第 " + std::to_string(line) + " 行："; }

// The start of `text` for quoting in an error.
std::string excerpt(std::string_view text) { return utf8_excerpt(text, 60); }

// Calls `take` with each physical line of `text`, without its line end (LF or CRLF), until it
// answers false.
template <typename Take>
void for_each_physical_line(std::string_view text, Take take) {
  for (size_t pos = 0; pos < text.size();) {
    const size_t newline = text.find('\n', pos);
    std::string_view physical = text.substr(
        pos, newline == std::string_view::npos ? std::string_view::npos : newline - pos);
    if (!physical.empty() && physical.back() == '\r') physical.remove_suffix(1);
    if (!take(physical)) return;
    if (newline == std::string_view::npos) return;
    pos = newline + 1;
  }
}

// A content line with its folds undone, and the physical line it starts on.
struct ContentLine {
  int line = 0;
  std::string text;
  bool marker = false;  // BEGIN or END
};

// Takes the physical lines one by one and checks, in file order, what libical would silently
// misread or drop: line length, NUL and UTF-8, property names, the pairing of BEGIN and END, and
// that everything lies inside a VCALENDAR.
class ContentLines {
 public:
  // `physical` without its line end.
  Status add(int line, std::string_view physical) {
    const bool continues =
        pending_ && !physical.empty() && (physical.front() == ' ' || physical.front() == '\t');
    if (!continues) {
      if (auto done = end_line(); !done) return done;
    }
    if (physical.size() > kMaxIcsLineBytes) {
      return Error{"第 " + std::to_string(line) + " 行太长（超过 " +
                   std::to_string(kMaxIcsLineBytes) + " 字节）。"};
    }
    if (std::memchr(physical.data(), '\0', physical.size()) != nullptr) {
      return Error{on_line(line) + "含有空字符，这不是文本文件。"};
    }
    if (continues) {
      starts_.emplace_back(text_.size(), line);
      text_.append(physical.substr(1));
    } else {
      pending_ = true;
      text_.assign(physical);
      starts_.assign(1, {size_t{0}, line});
    }
    return ok_status();
  }

  Result<std::vector<ContentLine>> finish() && {
    if (auto done = end_line(); !done) return Error{done.error()};
    if (!open_.empty()) {
      return Error{on_line(open_.back().second) + "BEGIN:" + open_.back().first +
                   " 没有对应的 END。"};
    }
    if (!seen_calendar_) return Error{"不是日历文件：文件是空的。"};
    return std::move(lines_);
  }

 private:
  Status end_line() {
    if (!pending_) return ok_status();
    pending_ = false;
    const int line = starts_.front().second;
    const char* bad = nullptr;
    if (!g_utf8_validate_len(text_.data(), text_.size(), &bad)) {
      const auto offset = static_cast<size_t>(bad - text_.data());
      int bad_line = line;
      for (const auto& [start, physical_line] : starts_) {
        if (start <= offset) bad_line = physical_line;
      }
      return Error{on_line(bad_line) + "含有无效的 UTF-8 字节，这不是文本文件。"};
    }
    // As libical's own reader does, trailing white space goes.
    while (!text_.empty() && is_ascii_space(text_.back())) text_.pop_back();
    if (text_.find_first_not_of(" \t") == std::string::npos) return ok_status();
    ContentLine content{line, std::move(text_), false};
    text_.clear();
    if (auto checked = check(content); !checked) return checked;
    lines_.push_back(std::move(content));
    return ok_status();
  }

  Status check(ContentLine& content) {
    const std::string_view text = content.text;
    const int line = content.line;
    size_t n = 0;
    while (n < text.size() && is_name_char(text[n])) ++n;
    const std::string name = ascii_upper(text.substr(0, n));
    const bool marker = name == "BEGIN" || name == "END";
    std::string value;
    if (marker && n < text.size() && text[n] == ':') {
      value = ascii_upper(trim_ascii(text.substr(n + 1)));
    }

    if (open_.empty() && !(name == "BEGIN" && value == "VCALENDAR")) {
      if (!seen_calendar_) {
        return Error{"不是日历文件：第 " + std::to_string(line) + " 行应为 BEGIN:VCALENDAR。"};
      }
      return Error{on_line(line) + "日历在 END:VCALENDAR 处已经结束，后面不应再有内容。"};
    }
    if (n == text.size() || (text[n] != ':' && text[n] != ';')) {
      if (text.find(':') == std::string_view::npos) {
        return Error{on_line(line) + "缺少冒号，不是“名称:值”的格式（" + excerpt(text) + "）。"};
      }
      return Error{on_line(line) + "属性名无效（" + excerpt(text) + "）。"};
    }
    if (n == 0) return Error{on_line(line) + "缺少属性名（" + excerpt(text) + "）。"};
    // Names are case-insensitive, libical's X- names are not: it gets them in upper case.
    if (!marker) {
      std::copy(name.begin(), name.end(), content.text.begin());
      return ok_status();
    }

    content.marker = true;
    if (value.empty() || !std::all_of(value.begin(), value.end(), is_name_char)) {
      return Error{on_line(line) + name + " 后面应为组件名（" + excerpt(text) + "）。"};
    }
    if (name == "BEGIN") {
      if (open_.size() >= static_cast<size_t>(kMaxIcsDepth)) {
        return Error{on_line(line) + "组件嵌套太深（超过 " + std::to_string(kMaxIcsDepth) +
                     " 层）。"};
      }
      if (open_.empty()) seen_calendar_ = true;
      open_.emplace_back(value, line);
      content.text = "BEGIN:" + value;
      return ok_status();
    }
    const auto match = std::find_if(open_.rbegin(), open_.rend(),
                                    [&value](const auto& open) { return open.first == value; });
    if (match == open_.rend()) {
      return Error{on_line(line) + "END:" + value + " 没有对应的 BEGIN:" + value + "。"};
    }
    if (match != open_.rbegin()) {
      return Error{on_line(open_.back().second) + "BEGIN:" + open_.back().first +
                   " 没有对应的 END（第 " + std::to_string(line) + " 行已是 END:" + value + "）。"};
    }
    open_.pop_back();
    content.text = "END:" + value;
    return ok_status();
  }

  bool pending_ = false;
  std::string text_;
  std::vector<std::pair<size_t, int>> starts_;     // where each physical line begins in text_
  std::vector<std::pair<std::string, int>> open_;  // components begun and not ended, and where
  bool seen_calendar_ = false;
  std::vector<ContentLine> lines_;
};

// --- Writing: components ----------------------------------------------------------------------

void remove_properties(icalcomponent* component, icalproperty_kind kind) {
  while (icalproperty* p = icalcomponent_get_first_property(component, kind)) {
    icalcomponent_remove_property(component, p);
    icalproperty_free(p);
  }
}

void remove_x_properties(icalcomponent* component, const char* name) {
  std::vector<icalproperty*> found;
  for (icalproperty* p = icalcomponent_get_first_property(component, ICAL_X_PROPERTY); p != nullptr;
       p = icalcomponent_get_next_property(component, ICAL_X_PROPERTY)) {
    const char* x_name = icalproperty_get_x_name(p);
    if (x_name != nullptr && g_ascii_strcasecmp(x_name, name) == 0) found.push_back(p);
  }
  for (icalproperty* p : found) {
    icalcomponent_remove_property(component, p);
    icalproperty_free(p);
  }
}

bool has_x_property(icalcomponent* component, const char* name) {
  for (icalproperty* p = icalcomponent_get_first_property(component, ICAL_X_PROPERTY); p != nullptr;
       p = icalcomponent_get_next_property(component, ICAL_X_PROPERTY)) {
    const char* x_name = icalproperty_get_x_name(p);
    if (x_name != nullptr && g_ascii_strcasecmp(x_name, name) == 0) return true;
  }
  return false;
}

void replace_property(icalcomponent* component, icalproperty* property) {
  remove_properties(component, icalproperty_isa(property));
  icalcomponent_add_property(component, property);
}

// Puts in the place of each property of `component` that `with` names the one it maps to (none:
// the property goes); libical adds a property only at the end.
void replace_in_place(icalcomponent* component,
                      const std::map<icalproperty*, icalproperty*>& with) {
  std::vector<icalproperty*> properties;
  for (icalproperty* p = icalcomponent_get_first_property(component, ICAL_ANY_PROPERTY);
       p != nullptr; p = icalcomponent_get_next_property(component, ICAL_ANY_PROPERTY)) {
    properties.push_back(p);
  }
  for (icalproperty* p : properties) icalcomponent_remove_property(component, p);
  for (icalproperty* p : properties) {
    const auto found = with.find(p);
    if (found == with.end()) {
      icalcomponent_add_property(component, p);
      continue;
    }
    if (found->second != nullptr) icalcomponent_add_property(component, found->second);
    icalproperty_free(p);
  }
}

// --- Writing: times of day and reminders --------------------------------------------------------

bool is_zone_name(std::string_view tzid);

// The zone a task's time is written in: the process's local zone, by its name.
struct WriteZone {
  std::string name;
  icaltimezone* zone = nullptr;
};

// Names of UTC itself: a time there is written in UTC.
bool names_utc(std::string_view name) {
  if (name.starts_with("Etc/")) name.remove_prefix(4);
  static constexpr std::string_view kNames[] = {"UTC",  "UCT",       "GMT",       "GMT0", "GMT+0",
                                                "GMT-0", "Universal", "Greenwich", "Zulu"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// The local zone by the name GLib reads from TZ, else from the /etc/localtime link, when libical
// knows a zone of that name; none for UTC and for a zone without such a name ("CST-8").
// REQUIRES: the caller holds libical_mutex().
std::optional<WriteZone> local_write_zone() {
  GTimeZone* local = g_time_zone_new_local();
  const std::string identifier = g_time_zone_get_identifier(local);
  g_time_zone_unref(local);
  std::string_view name = identifier;
  if (name.starts_with(':')) name.remove_prefix(1);
  // TZ may name the zone's file.
  constexpr std::string_view kZoneDirectory = "zoneinfo/";
  if (const size_t at = name.find(kZoneDirectory); at != std::string_view::npos) {
    name.remove_prefix(at + kZoneDirectory.size());
  }
  if (name.empty() || name.front() == '/' || names_utc(name) || !is_zone_name(name)) {
    return std::nullopt;
  }
  const std::string text(name);
  icaltimezone* zone = icaltimezone_get_builtin_timezone(text.c_str());
  if (zone == nullptr || icaltimezone_get_component(zone) == nullptr) return std::nullopt;
  return WriteZone{text, zone};
}

// The instant (ms) of the local wall-clock time `minute` on `day`, as the reminder clock takes
// it (a time the clocks jump over is the moment they jump).
std::optional<int64_t> wall_clock_instant_ms(int64_t day, int minute) {
  ReminderTask at;
  at.day = day;
  at.time = minute;
  at.before = 0;
  return reminder_instant(at, day, minute);
}

// The day a task's DUE (and a series' DTSTART) names: a series' occurrence, else its day.
std::optional<int64_t> written_day(const Task& task) {
  return task.rule ? occurrence_day(task) : task.date;
}

// A DUE or DTSTART (`make`) on `day`: a DATE without a time; with one a DATE-TIME in `zone`, or
// in UTC at the instant of that time here.
icalproperty* day_property(icalproperty* (*make)(icaltimetype), int64_t day,
                           std::optional<int> time, const std::optional<WriteZone>& zone) {
  if (!time) return make(date_value(day));
  icaltimetype t = date_value(day);
  t.is_date = 0;
  t.hour = *time / 60;
  t.minute = *time % 60;
  t.second = 0;  // a null date has -1 here
  if (!zone) {
    if (const auto instant = wall_clock_instant_ms(day, *time)) {
      return make(utc_time(floor_div(*instant, 1000)));
    }
    return make(t);  // beyond what the C library converts: as floating local time
  }
  icalproperty* p = make(t);
  icalproperty_add_parameter(p, icalparameter_new_tzid(zone->name.c_str()));
  return p;
}

// The earliest instant (seconds) of the tasks' written times; none when no task has a time.
std::optional<int64_t> earliest_time(const std::vector<const Task*>& tasks) {
  std::optional<int64_t> earliest;
  for (const Task* task : tasks) {
    const auto day = written_day(*task);
    if (!day || !task->time) continue;
    const auto instant = wall_clock_instant_ms(*day, *task->time);
    if (instant && (!earliest || *instant / 1000 < *earliest)) earliest = *instant / 1000;
  }
  return earliest;
}

// The zone's VTIMEZONE under the name the TZIDs use, with its changes from 1970 (or the
// earliest time written, a day before it) on: its whole history would be hundreds of lines.
icalcomponent* zone_component(const WriteZone& zone, int64_t earliest_seconds) {
  icalcomponent* c = icalcomponent_new_clone(icaltimezone_get_component(zone.zone));
  constexpr int64_t kSecondsPerDay = 86400;
  const int64_t from = std::min<int64_t>(0, earliest_seconds - kSecondsPerDay);
  icaltimezone_truncate_vtimezone(c, utc_time(from), icaltime_null_time(), 0);
  // In its place, first, where readers look for it.
  if (icalproperty* tzid = icalcomponent_get_first_property(c, ICAL_TZID_PROPERTY)) {
    icalproperty_set_tzid(tzid, zone.name.c_str());
  } else {
    icalcomponent_add_property(c, icalproperty_new_tzid(zone.name.c_str()));
  }
  return c;
}

bool is_marked_alarm(icalcomponent* alarm) { return has_x_property(alarm, kAlarmMarker); }

// The alarm of a task's reminder on `day`; none without a reminder.
icalcomponent* new_alarm(const Task& task, int64_t day, int reminder_time) {
  if (!task.remind) return nullptr;
  ReminderTask reminder;
  reminder.id = task.id;
  reminder.day = day;
  reminder.time = task.time;
  reminder.before = task.remind;
  const auto at = reminder_instant(reminder, day, reminder_time);
  if (!at) return nullptr;
  icalcomponent* alarm = icalcomponent_new_valarm();
  icalcomponent_add_property(alarm, icalproperty_new_action(ICAL_ACTION_DISPLAY));
  // A DISPLAY alarm must have a text to show.
  icalcomponent_add_property(alarm,
                             icalproperty_new_description(title_for_file(task.title).c_str()));
  icaltriggertype trigger{};
  trigger.time = utc_time(floor_div(*at, 1000));
  trigger.duration = icaldurationtype_null_duration();
  icalcomponent_add_property(alarm, icalproperty_new_trigger(trigger));
  add_x_property(alarm, kAlarmMarker, "1");
  return alarm;
}

// How a calendar's to-dos are written.
struct TodoWriting {
  icaltimetype stamp;
  std::optional<WriteZone> zone;
  int reminder_time = kDefaultReminderTime;
};


Component new_calendar() {
  Component calendar{icalcomponent_new_vcalendar()};
  icalcomponent_add_property(calendar.get(),
                             icalproperty_new_prodid("-//Lumaro//Lumaro " LUMARO_VERSION "//ZH"));
  icalcomponent_add_property(calendar.get(), icalproperty_new_version("2.0"));
  return calendar;
}

void set_original_date(icalcomponent* todo, const Task& task) {
  if (task.original_date && task.original_date != task.date) {
    add_x_property(todo, "X-LUMARO-ORIGINAL-DATE", yyyymmdd(*task.original_date));
  }
}

// An RRULE written as `rule` reads, with `like`'s parameters: libical's own RRULE would write
// the parts in its order and drop those it takes as defaults (INTERVAL=1). As an X- property
// named RRULE it is written as given, and read back as an RRULE.
icalproperty* rule_property(const std::string& rule, icalproperty* like = nullptr) {
  icalproperty* p = icalproperty_new_x(rule.c_str());
  icalproperty_set_x_name(p, "RRULE");
  if (like != nullptr) {
    for (icalparameter* param = icalproperty_get_first_parameter(like, ICAL_ANY_PARAMETER);
         param != nullptr; param = icalproperty_get_next_parameter(like, ICAL_ANY_PARAMETER)) {
      icalproperty_add_parameter(p, icalparameter_new_clone(param));
    }
  }
  return p;
}

// A task's rule must be one libical reads, or the file would carry a rule no app can use.
// REQUIRES: the caller holds libical_mutex().
Status check_task_rule(const Task& task) {
  if (!task.rule) return ok_status();
  if (auto checked = check_rule_holding_lock(*task.rule); !checked) {
    return Error{"任务“" + utf8_excerpt(task.title, 30) + "”的" + checked.error()};
  }
  return ok_status();
}

// A task's to-do; `place` is its place in its list, when the calendar holds the whole list.
// A series is written at its current occurrence (DTSTART and DUE), which is where its rule
// counts from; a completed occurrence carries its series' id.
icalcomponent* new_todo(const Task& task, const TodoWriting& how, std::optional<int64_t> place) {
  const icaltimetype& stamp = how.stamp;
  icalcomponent* todo = icalcomponent_new_vtodo();
  icalcomponent_add_property(todo, icalproperty_new_uid(task.id.c_str()));
  icalcomponent_add_property(todo, icalproperty_new_dtstamp(stamp));
  icalcomponent_add_property(todo,
                             icalproperty_new_created(utc_time(floor_div(task.created_at, 1000))));
  icalcomponent_add_property(todo, icalproperty_new_summary(title_for_file(task.title).c_str()));
  if (task.notes) {
    icalcomponent_add_property(todo, icalproperty_new_description(task.notes->c_str()));
  }
  const std::optional<int64_t> day = written_day(task);
  if (task.rule && day) {
    icalcomponent_add_property(todo,
                               day_property(icalproperty_new_dtstart, *day, task.time, how.zone));
  }
  if (day) {
    icalcomponent_add_property(todo, day_property(icalproperty_new_due, *day, task.time, how.zone));
  }
  if (task.rule) icalcomponent_add_property(todo, rule_property(*task.rule));
  icalcomponent_add_property(
      todo,
      icalproperty_new_status(task.completed ? ICAL_STATUS_COMPLETED : ICAL_STATUS_NEEDSACTION));
  if (task.completed) icalcomponent_add_property(todo, icalproperty_new_percentcomplete(100));
  if (task.completed && task.series_id) {
    icalcomponent_add_property(todo, icalproperty_new_completed(stamp));
  }
  if (place) add_x_property(todo, "X-APPLE-SORT-ORDER", std::to_string(*place));
  add_x_property(todo, "X-LUMARO-ORDER", shortest_text(task.order_index));
  if (task.series_id) add_x_property(todo, "X-LUMARO-SERIES", *task.series_id);
  if (!task.rule) set_original_date(todo, task);
  if (day) {
    if (icalcomponent* alarm = new_alarm(task, *day, how.reminder_time)) {
      icalcomponent_add_component(todo, alarm);
    }
  }
  return todo;
}

// A calendar for `tasks`, with the local zone's VTIMEZONE when one of them has a time.
// REQUIRES: the caller holds libical_mutex().
Component calendar_for(const std::vector<const Task*>& tasks, TodoWriting& how) {
  Component calendar = new_calendar();
  how.zone = local_write_zone();
  if (how.zone) {
    if (const auto earliest = earliest_time(tasks)) {
      icalcomponent_add_component(calendar.get(), zone_component(*how.zone, *earliest));
    }
  }
  return calendar;
}

// libical ends lines with CRLF, folds them at 75 octets between UTF-8 characters and escapes
// text values; the tests hold it to that.
Result<std::string> calendar_text(icalcomponent* calendar) {
  const Buffer text{icalcomponent_as_ical_string_r(calendar)};
  if (!text) return Error{"无法生成日历数据"};
  return std::string(text.get());
}

// --- Reading: libical ------------------------------------------------------------------------

// Feeds the checked content lines to libical, which needs no unfolding then.
std::vector<Component> parse_content_lines(std::vector<ContentLine>& lines) {
  std::unique_ptr<icalparser, ParserFree> parser{icalparser_new()};
  // As libical's own reader does: malformed data is noted in the components, never fatal.
  const icalerrorstate saved = icalerror_get_error_state(ICAL_MALFORMEDDATA_ERROR);
  icalerror_set_error_state(ICAL_MALFORMEDDATA_ERROR, ICAL_ERROR_NONFATAL);
  std::vector<Component> top;
  for (auto& line : lines) {
    if (icalcomponent* c = icalparser_add_line(parser.get(), line.text.data())) top.emplace_back(c);
  }
  icalerror_set_error_state(ICAL_MALFORMEDDATA_ERROR, saved);
  return top;
}

struct ParseError {
  icalparameter_xlicerrortype type = ICAL_XLICERRORTYPE_NONE;
  std::string text;
};

// The first error libical noted in `component` or its parts that makes the file unreadable.
// Not counted: whatever lies in unknown and X- components (skipped whole; libical reads their
// lines as if they meant what they mean in the standard ones), unknown property names (the
// format tells readers to ignore them; the line check has made sure they are names) and empty
// values, which the format allows and libical reports.
std::optional<ParseError> first_parse_error(icalcomponent* component) {
  switch (icalcomponent_isa(component)) {
    case ICAL_NO_COMPONENT:
    case ICAL_X_COMPONENT:
    case ICAL_XLICINVALID_COMPONENT:
      return std::nullopt;
    default:
      break;
  }
  for (icalproperty* p = icalcomponent_get_first_property(component, ICAL_XLICERROR_PROPERTY);
       p != nullptr; p = icalcomponent_get_next_property(component, ICAL_XLICERROR_PROPERTY)) {
    icalparameter* kind = icalproperty_get_first_parameter(p, ICAL_XLICERRORTYPE_PARAMETER);
    ParseError error{kind ? icalparameter_get_xlicerrortype(kind) : ICAL_XLICERRORTYPE_NONE,
                     icalproperty_get_xlicerror(p) ? icalproperty_get_xlicerror(p) : ""};
    if (error.type == ICAL_XLICERRORTYPE_PROPERTYPARSEERROR) continue;
    if (error.type == ICAL_XLICERRORTYPE_VALUEPARSEERROR &&
        error.text.starts_with("No value for ")) {
      continue;
    }
    return error;
  }
  for (icalcomponent* c = icalcomponent_get_first_component(component, ICAL_ANY_COMPONENT);
       c != nullptr; c = icalcomponent_get_next_component(component, ICAL_ANY_COMPONENT)) {
    if (auto error = first_parse_error(c)) return error;
  }
  return std::nullopt;
}

std::string describe(const ContentLine& line, const ParseError& error) {
  const std::string_view text = line.text;
  const std::string name = ascii_upper(text.substr(0, text.find_first_of(":;")));
  switch (error.type) {
    case ICAL_XLICERRORTYPE_VALUEPARSEERROR:
      return on_line(line.line) + name + " 的值无法识别（" + excerpt(text) + "）。";
    case ICAL_XLICERRORTYPE_PARAMETERNAMEPARSEERROR:
    case ICAL_XLICERRORTYPE_PARAMETERVALUEPARSEERROR:
      return on_line(line.line) + name + " 的参数无效（" + excerpt(text) + "）。";
    default:
      return on_line(line.line) + "无法读取这一行（" + excerpt(text) + "）。";
  }
}

// libical keeps no line numbers: the line is found by reading each one alone until one gives
// the same error.
Error located(const std::vector<ContentLine>& lines, const ParseError& error) {
  for (const auto& line : lines) {
    if (line.marker) continue;
    std::vector<ContentLine> alone{
        {0, "BEGIN:VCALENDAR", true}, {0, line.text, false}, {0, "END:VCALENDAR", true}};
    const auto top = parse_content_lines(alone);
    if (top.size() != 1) continue;
    const auto found = first_parse_error(top.front().get());
    if (found && found->type == error.type && found->text == error.text) {
      return Error{describe(line, *found)};
    }
  }
  // libical's own words are English: they go to the log, the user reads ours.
  g_message("an unreadable calendar line was not found: %s", error.text.c_str());
  return Error{"日历文件中有无法读取的内容。"};
}

// --- Rules as received -----------------------------------------------------------------------

// libical reads an RRULE into its parts and writes it back in its own order, in upper case and
// without the parts it takes as defaults (INTERVAL=1); a rule with a part it does not know (an
// X- part) it does not read at all. The text of each rule is taken from the lines themselves,
// so that a rule goes back to its server as it came.

bool is_named(std::string_view line, std::string_view name) {
  return line.size() > name.size() && (line[name.size()] == ':' || line[name.size()] == ';') &&
         g_ascii_strncasecmp(line.data(), name.data(), name.size()) == 0;
}

// The value of a content line: what follows the first colon outside a quoted parameter value.
std::string_view line_value(std::string_view line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') {
      quoted = !quoted;
    } else if (line[i] == ':' && !quoted) {
      return line.substr(i + 1);
    }
  }
  return {};
}

// The RRULE values of each component, by the place at which the component begins among all
// (the first calendar is 0), from content lines with their folds undone.
struct RuleTexts {
  std::map<size_t, std::vector<std::string>> of_component;
  size_t components = 0;
};

RuleTexts rule_texts(const std::vector<std::string_view>& lines) {
  RuleTexts texts;
  std::vector<size_t> open;
  for (const std::string_view line : lines) {
    if (is_named(line, "BEGIN")) {
      open.push_back(texts.components++);
    } else if (is_named(line, "END")) {
      if (!open.empty()) open.pop_back();
    } else if (!open.empty() && is_named(line, "RRULE")) {
      texts.of_component[open.back()].emplace_back(trim_ascii(line_value(line)));
    }
  }
  return texts;
}

// The lines of a calendar's text with their folds undone.
std::vector<std::string> unfolded_lines(std::string_view text) {
  std::vector<std::string> lines;
  for_each_physical_line(text, [&lines](std::string_view physical) {
    if (!lines.empty() && !physical.empty() && (physical[0] == ' ' || physical[0] == '\t')) {
      lines.back().append(physical.substr(1));
    } else {
      lines.emplace_back(physical);
    }
    return true;
  });
  for (auto& line : lines) {
    while (!line.empty() && is_ascii_space(line.back())) line.pop_back();
  }
  return lines;
}

void components_in_order(icalcomponent* component, std::vector<icalcomponent*>& out) {
  out.push_back(component);
  // An iterator of its own: the component's inner one may be in use by the caller.
  icalcompiter it = icalcomponent_begin_component(component, ICAL_ANY_COMPONENT);
  for (icalcomponent* c = icalcompiter_deref(&it); c != nullptr; c = icalcompiter_next(&it)) {
    components_in_order(c, out);
  }
}

// libical drops an RRULE it cannot read (one with an X- part) and leaves an X-LIC-ERROR in its
// place, which the rule's text can take again.
bool is_unread_rule(icalproperty* property) {
  if (icalproperty_isa(property) != ICAL_XLICERROR_PROPERTY) return false;
  const char* text = icalproperty_get_xlicerror(property);
  return text != nullptr && std::strstr(text, " in RRULE property.") != nullptr;
}

// The RRULEs of a component and the places of those libical could not read, in their order.
std::vector<icalproperty*> rule_places(icalcomponent* component) {
  std::vector<icalproperty*> places;
  for (icalproperty* p = icalcomponent_get_first_property(component, ICAL_ANY_PROPERTY);
       p != nullptr; p = icalcomponent_get_next_property(component, ICAL_ANY_PROPERTY)) {
    if (icalproperty_isa(p) == ICAL_RRULE_PROPERTY || is_unread_rule(p)) places.push_back(p);
  }
  return places;
}

// libical's text of a rule, in its order.
std::string canonical_rule(const icalrecurrencetype& recur) {
  icalrecurrencetype copy = recur;
  const Buffer text{icalrecurrencetype_as_string_r(&copy)};
  return text ? text.get() : "";
}

// Each RRULE property of `tops` and their components with its text as received, where the
// texts and libical's reading agree (the same components, the same number of rules in each, each
// text the same rule); elsewhere libical's own text stands. A rule libical could not read gets
// its text back in its place.
using ReceivedRules = std::map<icalproperty*, std::string>;

ReceivedRules received_rules(const std::vector<icalcomponent*>& tops, const RuleTexts& texts) {
  ReceivedRules received;
  std::vector<icalcomponent*> order;
  for (icalcomponent* top : tops) components_in_order(top, order);
  if (order.size() != texts.components) return received;
  for (const auto& [place, rules] : texts.of_component) {
    const auto properties = rule_places(order[place]);
    if (properties.size() != rules.size()) continue;
    for (size_t i = 0; i < rules.size(); ++i) {
      if (is_unread_rule(properties[i])) {
        received[properties[i]] = rules[i];
        continue;
      }
      const std::string read = canonical_rule(icalproperty_get_rrule(properties[i]));
      const std::string as_text = canonical_rule(icalrecurrencetype_from_string(rules[i].c_str()));
      icalerror_clear_errno();
      if (!read.empty() && read == as_text) received[properties[i]] = rules[i];
    }
  }
  return received;
}

// The text of a rule property: as received, else libical's.
std::string rule_text(icalproperty* property, const ReceivedRules& received) {
  if (const auto found = received.find(property); found != received.end()) return found->second;
  const Buffer text{icalproperty_get_value_as_string_r(property)};
  return text ? text.get() : "";
}

// Writes the rules of `component` that have a text in `received` as that text, each in its
// place among the properties.
void write_received_rules(icalcomponent* component, const ReceivedRules& received) {
  std::map<icalproperty*, icalproperty*> rules;
  for (icalproperty* p = icalcomponent_get_first_property(component, ICAL_ANY_PROPERTY);
       p != nullptr; p = icalcomponent_get_next_property(component, ICAL_ANY_PROPERTY)) {
    if (const auto found = received.find(p); found != received.end()) {
      const bool read = icalproperty_isa(p) == ICAL_RRULE_PROPERTY;
      rules[p] = rule_property(found->second, read ? p : nullptr);
    }
  }
  if (!rules.empty()) replace_in_place(component, rules);
}

// --- Reading: the to-dos ---------------------------------------------------------------------

// Only names shaped like zone names reach libical's zone lookup, which opens the file of that
// name under the system's zone directory.
bool is_zone_name(std::string_view tzid) {
  if (tzid.empty() || tzid.size() > 200) return false;
  if (tzid.front() == '/') tzid.remove_prefix(1);
  size_t start = 0;
  while (start <= tzid.size()) {
    const size_t end = std::min(tzid.find('/', start), tzid.size());
    const std::string_view part = tzid.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    for (char c : part) {
      if (!g_ascii_isalnum(c) && c != '_' && c != '-' && c != '+' && c != '.') return false;
    }
    start = end + 1;
  }
  return true;
}

// The zone of a property's TZID: the file's VTIMEZONE of that name, else libical's zone of that
// name; none without a TZID or when the name is unknown.
icaltimezone* zone_of(icalproperty* property, icalcomponent* calendar) {
  icalparameter* param = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
  const char* tzid = param ? icalparameter_get_tzid(param) : nullptr;
  if (tzid == nullptr || *tzid == '\0') return nullptr;
  if (icaltimezone* zone = icalcomponent_get_timezone(calendar, tzid)) return zone;
  if (!is_zone_name(tzid)) return nullptr;
  if (icaltimezone* zone = icaltimezone_get_builtin_timezone_from_tzid(tzid)) return zone;
  return icaltimezone_get_builtin_timezone(tzid);
}

// The instant a date-time names, in seconds; none for a date and for a floating time.
std::optional<int64_t> instant_of(const icaltimetype& t, icaltimezone* zone) {
  if (t.is_date) return std::nullopt;
  if (icaltime_is_utc(t)) zone = icaltimezone_get_utc_timezone();
  if (zone == nullptr) return std::nullopt;
  return static_cast<int64_t>(icaltime_as_timet_with_zone(t, zone));
}

// A local calendar day and, for a date-time, the local time of day on it.
struct LocalWhen {
  int64_t day = 0;
  std::optional<int> minute;  // minutes after midnight, seconds dropped
};

// When a DUE, DTSTART or TRIGGER value falls here; a floating time is local already.
std::optional<LocalWhen> local_when(const icaltimetype& t, icaltimezone* zone) {
  if (icaltime_is_null_time(t)) return std::nullopt;
  if (const auto seconds = instant_of(t, zone)) {
    const auto instant = static_cast<time_t>(*seconds);
    struct tm local {};
    if (localtime_r(&instant, &local) == nullptr) return std::nullopt;
    const auto day = day_of_civil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    if (!day) return std::nullopt;
    return LocalWhen{*day, local.tm_hour * 60 + local.tm_min};
  }
  const auto day = day_of_civil(t.year, t.month, t.day);
  if (!day) return std::nullopt;
  if (t.is_date) return LocalWhen{*day, std::nullopt};
  return LocalWhen{*day, t.hour * 60 + t.minute};
}

// A date-time in ms since the epoch; a floating time is local time.
std::optional<int64_t> local_time_ms(const icaltimetype& t, icaltimezone* zone) {
  if (icaltime_is_null_time(t) || !day_of_civil(t.year, t.month, t.day)) return std::nullopt;
  if (const auto seconds = instant_of(t, zone)) return *seconds * 1000;
  struct tm local {};
  local.tm_year = t.year - 1900;
  local.tm_mon = t.month - 1;
  local.tm_mday = t.day;
  if (!t.is_date) {
    local.tm_hour = t.hour;
    local.tm_min = t.minute;
    local.tm_sec = t.second;
  }
  local.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&local)) * 1000;
}

// A CREATED value in ms since the epoch; a floating time is local time. None outside the
// years a task's time may fall in (a time zone can move the first and last hours out).
std::optional<int64_t> time_ms(const icaltimetype& t, icaltimezone* zone) {
  const auto ms = local_time_ms(t, zone);
  if (!ms || *ms < kFirstDay * kMsPerDay || *ms >= (kLastDay + 1) * kMsPerDay) return std::nullopt;
  return ms;
}

std::optional<double> finite_number(std::string_view text) {
  text = trim_ascii(text);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::optional<int64_t> whole_number(std::string_view text) {
  text = trim_ascii(text);
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<int64_t> day_of_yyyymmdd(std::string_view text) {
  text = trim_ascii(text);
  if (text.size() != 8 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return g_ascii_isdigit(c); }))
    return std::nullopt;
  const auto digits = [text](size_t at, size_t count) {
    int n = 0;
    for (size_t i = at; i < at + count; ++i) n = n * 10 + (text[i] - '0');
    return n;
  };
  return day_of_civil(digits(0, 4), digits(4, 2), digits(6, 2));
}

// SUMMARY as a title: line breaks become spaces, white space around it goes.
std::string title_from_summary(std::string_view summary) {
  std::string title;
  title.reserve(summary.size());
  for (size_t i = 0; i < summary.size(); ++i) {
    if (summary[i] == '\r' || summary[i] == '\n') {
      title += ' ';
      if (summary[i] == '\r' && i + 1 < summary.size() && summary[i + 1] == '\n') ++i;
    } else {
      title += summary[i];
    }
  }
  return std::string(trim_ascii(title));
}

// A DESCRIPTION as notes: its lines as a title's are written (CR LF and CR as LF, no control
// characters but tab), without white space at the very end; empty for none.
std::string notes_from_description(std::string_view description) {
  std::string notes = title_for_file(description);
  while (!notes.empty() && is_ascii_space(notes.back())) notes.pop_back();
  return notes;
}

std::string uid_of(icalcomponent* todo) {
  icalproperty* p = icalcomponent_get_first_property(todo, ICAL_UID_PROPERTY);
  const char* uid = p ? icalproperty_get_uid(p) : nullptr;
  return uid ? uid : "";
}

bool is_clean_id(std::string_view id) {
  return !id.empty() && id.size() <= kMaxUidBytes && !has_control_character(id);
}

// STATUS:COMPLETED, a COMPLETED time or PERCENT-COMPLETE of 100.
bool is_completed(icalcomponent* todo) {
  if (icalproperty* status = icalcomponent_get_first_property(todo, ICAL_STATUS_PROPERTY)) {
    if (icalproperty_get_status(status) == ICAL_STATUS_COMPLETED) return true;
  }
  if (icalcomponent_get_first_property(todo, ICAL_COMPLETED_PROPERTY) != nullptr) return true;
  if (icalproperty* percent =
          icalcomponent_get_first_property(todo, ICAL_PERCENTCOMPLETE_PROPERTY)) {
    if (icalproperty_get_percentcomplete(percent) >= 100) return true;
  }
  return false;
}

// When a property holding a date or date-time falls (DUE, DTSTART, RECURRENCE-ID, EXDATE).
std::optional<LocalWhen> when_of_property(icalproperty* property, icalcomponent* calendar) {
  icalvalue* value = icalproperty_get_value(property);
  if (value == nullptr) return std::nullopt;
  const icalvalue_kind kind = icalvalue_isa(value);
  if (kind != ICAL_DATE_VALUE && kind != ICAL_DATETIME_VALUE) return std::nullopt;
  const icaltimetype t =
      kind == ICAL_DATE_VALUE ? icalvalue_get_date(value) : icalvalue_get_datetime(value);
  return local_when(t, zone_of(property, calendar));
}

std::optional<int64_t> day_of_property(icalproperty* property, icalcomponent* calendar) {
  const auto when = when_of_property(property, calendar);
  if (!when) return std::nullopt;
  return when->day;
}

// --- Reading: alarms -------------------------------------------------------------------------

// The alarm that stands for a task's reminder: the one marked as written here, else the first
// that shows or sounds (an e-mail alarm is no reminder on this desktop).
icalcomponent* reminder_alarm(icalcomponent* todo) {
  icalcomponent* first = nullptr;
  for (icalcomponent* c = icalcomponent_get_first_component(todo, ICAL_VALARM_COMPONENT);
       c != nullptr; c = icalcomponent_get_next_component(todo, ICAL_VALARM_COMPONENT)) {
    if (is_marked_alarm(c)) return c;
    if (first != nullptr) continue;
    if (icalproperty* action = icalcomponent_get_first_property(c, ICAL_ACTION_PROPERTY)) {
      const icalproperty_action a = icalproperty_get_action(action);
      if (a == ICAL_ACTION_DISPLAY || a == ICAL_ACTION_AUDIO) first = c;
    }
  }
  return first;
}

int64_t wall_minutes(const LocalWhen& when) {
  return when.day * kMinutesPerDay + when.minute.value_or(0);
}

// The reminder `alarm` gives a task on `when` (its day and, when it has a time, that time).
// A relative trigger counts from DTSTART or DUE on the local wall clock, whole days as calendar
// days, as the reminder clock counts them. An absolute one is the minutes before the time whose
// reminder (reminder_instant) falls on that very instant: its wall-clock distance, else its
// elapsed one (the two differ across a change of the clocks).
std::optional<int> remind_of_alarm(icalcomponent* alarm, icalcomponent* todo,
                                   icalcomponent* calendar, const LocalWhen& when) {
  icalproperty* trigger = icalcomponent_get_first_property(alarm, ICAL_TRIGGER_PROPERTY);
  if (trigger == nullptr) return std::nullopt;
  const icaltriggertype tr = icalproperty_get_trigger(trigger);
  if (icaltriggertype_is_bad_trigger(tr)) return std::nullopt;
  int64_t wall = 0;                // the alarm's local wall clock, minutes since 1970-01-01
  std::optional<int64_t> instant;  // an absolute trigger's instant, seconds
  if (!icaltime_is_null_time(tr.time)) {
    icaltimezone* zone = zone_of(trigger, calendar);
    const auto at = local_when(tr.time, zone);
    if (!at) return std::nullopt;
    wall = wall_minutes(*at);
    instant = instant_of(tr.time, zone);
  } else {
    const icaldurationtype d = tr.duration;
    if (d.seconds % 60 != 0) return std::nullopt;
    icalparameter* related = icalproperty_get_first_parameter(trigger, ICAL_RELATED_PARAMETER);
    const bool from_end = related != nullptr && icalparameter_get_related(related) == ICAL_RELATED_END;
    icalproperty* due = icalcomponent_get_first_property(todo, ICAL_DUE_PROPERTY);
    icalproperty* start = icalcomponent_get_first_property(todo, ICAL_DTSTART_PROPERTY);
    icalproperty* base = from_end ? (due ? due : start) : (start ? start : due);
    if (base == nullptr) return std::nullopt;
    const auto from = when_of_property(base, calendar);
    if (!from) return std::nullopt;
    const int64_t shift = (int64_t{d.weeks} * 7 + d.days) * kMinutesPerDay +
                          int64_t{d.hours} * 60 + d.minutes + d.seconds / 60;
    wall = wall_minutes(*from) + (d.is_neg ? -shift : shift);
  }
  // Without a time the reminder is on the day: any alarm up to its end says so.
  if (!when.minute) {
    if (floor_div(wall, kMinutesPerDay) <= when.day) return 0;
    return std::nullopt;
  }
  std::vector<int64_t> candidates{wall_minutes(when) - wall};
  if (instant) {
    const auto task_instant = wall_clock_instant_ms(when.day, *when.minute);
    if (task_instant && (*task_instant / 1000 - *instant) % 60 == 0) {
      candidates.push_back((*task_instant / 1000 - *instant) / 60);
    }
  }
  for (const int64_t before : candidates) {
    if (before < 0 || before > kMaxReminderBefore) continue;
    if (!instant) return static_cast<int>(before);
    ReminderTask reminder;
    reminder.day = when.day;
    reminder.time = when.minute;
    reminder.before = static_cast<int>(before);
    const auto back = reminder_instant(reminder, when.day, *when.minute);
    if (back && *back == *instant * 1000) return static_cast<int>(before);
  }
  return std::nullopt;
}

// A series as it stands: its current occurrence is the first from `anchor` by the full rule
// that is not passed (done in a RECURRENCE-ID to-do, or left out by an EXDATE), and its COUNT
// counts from there. With none left it has ended on its last occurrence.
struct CurrentOccurrence {
  int64_t day = 0;
  std::string rule;
  bool ended = false;
};

// None when the rule is not one a task can follow (one more often than daily, a start libical
// cannot compute).
std::optional<CurrentOccurrence> current_occurrence(const std::string& rule, int64_t anchor,
                                                    const std::set<int64_t>& passed) {
  auto found = recurrence_days_holding_lock(rule, anchor, anchor, kLastDay, kMaxRecurrenceDays);
  if (!found) return std::nullopt;
  const auto& days = found->days;
  if (days.empty()) return CurrentOccurrence{anchor, rule, true};
  size_t at = 0;
  while (at < days.size() && passed.count(days[at]) != 0) ++at;
  CurrentOccurrence current{0, rule, false};
  if (at == days.size()) {
    // All walked are passed: the series has ended when nothing follows; past the bound of the
    // walk it stays at the last day walked.
    --at;
    current.ended = found->ended;
  }
  current.day = days[at];
  if (at > 0) {
    if (const auto count = rule_count_holding_lock(rule)) {
      current.rule = rule_with_count(rule, *count - static_cast<int>(at));
    }
  }
  return current;
}

void read_todo(icalcomponent* todo, icalcomponent* calendar, const std::set<int64_t>& done,
               const ReceivedRules& received, IcsImport& out) {
  ImportedTask task;
  std::string uid = uid_of(todo);
  // A UID a task cannot take as its id (see task_from_json) makes a to-do that could never be
  // written back.
  if (uid.size() > kMaxUidBytes || has_control_character(uid)) {
    ++out.skipped_invalid;
    return;
  }
  if (!uid.empty()) task.id = std::move(uid);

  icalproperty* summary = icalcomponent_get_first_property(todo, ICAL_SUMMARY_PROPERTY);
  const char* summary_text = summary ? icalproperty_get_summary(summary) : nullptr;
  task.title = title_from_summary(summary_text ? summary_text : "");
  if (task.title.empty()) {
    ++out.skipped_invalid;
    return;
  }

  // The to-do's own DESCRIPTION: an alarm's is a property of the alarm, never the task's notes.
  // Notes a task cannot hold make the to-do invalid rather than cut.
  if (icalproperty* description =
          icalcomponent_get_first_property(todo, ICAL_DESCRIPTION_PROPERTY)) {
    const char* text = icalproperty_get_description(description);
    std::string notes = notes_from_description(text ? text : "");
    if (notes.size() > kMaxTaskNotesBytes) {
      ++out.skipped_invalid;
      return;
    }
    if (!notes.empty()) task.notes = std::move(notes);
  }

  icalproperty* due = icalcomponent_get_first_property(todo, ICAL_DUE_PROPERTY);
  icalproperty* start = icalcomponent_get_first_property(todo, ICAL_DTSTART_PROPERTY);
  if (due != nullptr || start != nullptr) {
    const icaltimetype t = due ? icalproperty_get_due(due) : icalproperty_get_dtstart(start);
    const auto when = local_when(t, zone_of(due ? due : start, calendar));
    if (!when) {
      ++out.skipped_invalid;
      return;
    }
    task.date = when->day;
    task.time = when->minute;
    if (icalcomponent* alarm = reminder_alarm(todo)) {
      task.remind = remind_of_alarm(alarm, todo, calendar, *when);
    }
  }

  task.completed = is_completed(todo);

  if (icalproperty* created = icalcomponent_get_first_property(todo, ICAL_CREATED_PROPERTY)) {
    task.created_at_ms = time_ms(icalproperty_get_created(created), zone_of(created, calendar));
  }

  for (icalproperty* p = icalcomponent_get_first_property(todo, ICAL_X_PROPERTY); p != nullptr;
       p = icalcomponent_get_next_property(todo, ICAL_X_PROPERTY)) {
    const char* name = icalproperty_get_x_name(p);
    if (name == nullptr) continue;
    const Buffer raw{icalproperty_get_value_as_string_r(p)};
    const std::string_view value = raw ? raw.get() : "";
    if (g_ascii_strcasecmp(name, "X-LUMARO-ORDER") == 0) {
      if (!task.order_index) task.order_index = finite_number(value);
    } else if (g_ascii_strcasecmp(name, "X-APPLE-SORT-ORDER") == 0) {
      if (!task.sort_order) task.sort_order = whole_number(value);
    } else if (g_ascii_strcasecmp(name, "X-LUMARO-ORIGINAL-DATE") == 0) {
      if (!task.original_date) task.original_date = day_of_yyyymmdd(value);
    } else if (g_ascii_strcasecmp(name, "X-LUMARO-SERIES") == 0) {
      if (!task.series_id && is_clean_id(value)) task.series_id = std::string(value);
    }
  }

  // A series (its first RRULE, should there be more) is anchored at DTSTART, else DUE.
  icalproperty* rrule = icalcomponent_get_first_property(todo, ICAL_RRULE_PROPERTY);
  const auto anchor = start ? day_of_property(start, calendar)
                            : due ? day_of_property(due, calendar) : std::nullopt;
  if (rrule != nullptr && anchor) {
    const std::string rule = rule_text(rrule, received);
    if (task.completed) {
      // An ended series, as it stands.
      task.rule = rule;
      task.date = anchor;
    } else {
      std::set<int64_t> passed = done;
      for (icalproperty* p = icalcomponent_get_first_property(todo, ICAL_EXDATE_PROPERTY);
           p != nullptr; p = icalcomponent_get_next_property(todo, ICAL_EXDATE_PROPERTY)) {
        if (const auto day = day_of_property(p, calendar)) passed.insert(*day);
      }
      if (auto current = current_occurrence(rule, *anchor, passed)) {
        task.rule = std::move(current->rule);
        task.date = current->day;
        task.completed = current->ended;
      }
    }
    // A series' day is its occurrence; it is never carried over in the file.
    if (task.rule) task.original_date.reset();
  }
  if (rrule != nullptr) ++out.recurring;
  out.tasks.push_back(std::move(task));
}

void read_calendar(icalcomponent* calendar, const ReceivedRules& received, IcsImport& out) {
  std::vector<icalcomponent*> todos;
  for (icalcomponent* c = icalcomponent_get_first_component(calendar, ICAL_ANY_COMPONENT);
       c != nullptr; c = icalcomponent_get_next_component(calendar, ICAL_ANY_COMPONENT)) {
    switch (icalcomponent_isa(c)) {
      case ICAL_VTODO_COMPONENT:
        todos.push_back(c);
        break;
      case ICAL_VEVENT_COMPONENT:
        ++out.skipped_events;
        break;
      case ICAL_VTIMEZONE_COMPONENT:
        break;
      default:
        ++out.skipped_other;
        break;
    }
  }
  // A to-do with a RECURRENCE-ID changes one occurrence of the series of the same UID.
  std::set<std::string> series;
  for (icalcomponent* todo : todos) {
    if (icalcomponent_get_first_property(todo, ICAL_RECURRENCEID_PROPERTY) == nullptr) {
      series.insert(uid_of(todo));
    }
  }
  // Its occurrences done there are passed over in the series; one whose series is elsewhere
  // (another resource of the same server) is kept apart for the caller to match.
  std::map<std::string, std::set<int64_t>> done;
  for (icalcomponent* todo : todos) {
    icalproperty* id = icalcomponent_get_first_property(todo, ICAL_RECURRENCEID_PROPERTY);
    if (id == nullptr) continue;
    std::string uid = uid_of(todo);
    const auto day = day_of_property(id, calendar);
    if (series.count(uid) != 0) {
      if (day && is_completed(todo)) done[uid].insert(*day);
    } else if (!is_clean_id(uid) || !day) {
      ++out.skipped_invalid;
    } else {
      out.overrides.push_back({std::move(uid), *day, is_completed(todo)});
    }
  }
  static const std::set<int64_t> kNoneDone;
  for (icalcomponent* todo : todos) {
    if (icalcomponent_get_first_property(todo, ICAL_RECURRENCEID_PROPERTY) != nullptr) continue;
    const auto found = done.find(uid_of(todo));
    read_todo(todo, calendar, found == done.end() ? kNoneDone : found->second, received, out);
  }
}

template <typename T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json import_json(const IcsImport& imported) {
  Json tasks = Json::array();
  for (const auto& task : imported.tasks) {
    tasks.push_back(Json{{"id", or_null(task.id)},
                         {"title", task.title},
                         {"date", or_null(task.date)},
                         {"completed", task.completed},
                         {"createdAt", or_null(task.created_at_ms)},
                         {"orderIndex", or_null(task.order_index)},
                         {"originalDate", or_null(task.original_date)},
                         {"sortOrder", or_null(task.sort_order)},
                         {"rule", or_null(task.rule)},
                         {"seriesId", or_null(task.series_id)},
                         {"time", or_null(task.time)},
                         {"remind", or_null(task.remind)},
                         {"notes", or_null(task.notes)}});
  }
  Json overrides = Json::array();
  for (const auto& o : imported.overrides) {
    overrides.push_back(Json{{"uid", o.uid}, {"day", o.day}, {"completed", o.completed}});
  }
  return Json{{"tasks", std::move(tasks)},
              {"overrides", std::move(overrides)},
              {"skipped",
               {{"events", imported.skipped_events},
                {"other", imported.skipped_other},
                {"invalid", imported.skipped_invalid}}},
              {"recurring", imported.recurring}};
}

// The reminder's alarm after a change from `was` to `now`: the marked alarm follows a new day,
// time, reminder or title; without one, it is added only where the to-do's own alarms do not
// already say the reminder (another app's alarm, read here as the task's reminder, keeps doing
// its work, and a second one would remind twice). Answers whether the to-do changed.
bool update_alarm(icalcomponent* todo, icalcomponent* calendar, const Task& was,
                          const Task& now, int reminder_time) {
  const auto day = written_day(now);
  const bool timing = day != written_day(was) || now.time != was.time || now.remind != was.remind;
  std::vector<icalcomponent*> marked;
  for (icalcomponent* c = icalcomponent_get_first_component(todo, ICAL_VALARM_COMPONENT);
       c != nullptr; c = icalcomponent_get_next_component(todo, ICAL_VALARM_COMPONENT)) {
    if (is_marked_alarm(c)) marked.push_back(c);
  }
  if (!timing && (marked.empty() || title_for_file(now.title) == title_for_file(was.title))) {
    return false;
  }
  if (marked.empty()) {
    if (!now.remind || !day) return false;
    if (icalcomponent* theirs = reminder_alarm(todo)) {
      if (remind_of_alarm(theirs, todo, calendar, LocalWhen{*day, now.time}) == now.remind) {
        return false;
      }
    }
  }
  for (icalcomponent* c : marked) {
    icalcomponent_remove_component(todo, c);
    icalcomponent_free(c);
  }
  if (day) {
    if (icalcomponent* alarm = new_alarm(now, *day, reminder_time)) {
      icalcomponent_add_component(todo, alarm);
    }
  }
  return true;
}

// The VALARM blocks of a calendar's text that carry no kAlarmMarker, in document order, each
// as the span from its BEGIN line to the end of its END line.
std::vector<std::pair<size_t, size_t>> foreign_alarm_spans(std::string_view text) {
  std::vector<std::pair<size_t, size_t>> spans;
  std::optional<size_t> open;
  bool marked = false;
  for (size_t pos = 0; pos < text.size();) {
    const size_t newline = text.find('\n', pos);
    const size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
    const std::string_view line = trim_ascii(text.substr(pos, next - pos));
    if (!open && g_ascii_strcasecmp(std::string(line).c_str(), "BEGIN:VALARM") == 0) {
      open = pos;
      marked = false;
    } else if (open && is_named(line, kAlarmMarker)) {
      marked = true;
    } else if (open && g_ascii_strcasecmp(std::string(line).c_str(), "END:VALARM") == 0) {
      if (!marked) spans.emplace_back(*open, next);
      open.reset();
    }
    pos = next;
  }
  return spans;
}

// Received lines to go into written text: their lines end as the rest of the file does.
std::string with_crlf(std::string_view block) {
  std::string crlf;
  for (size_t k = 0; k < block.size(); ++k) {
    if (block[k] == '\n' && (k == 0 || block[k - 1] != '\r')) crlf += '\r';
    crlf += block[k];
  }
  if (!crlf.ends_with("\r\n")) crlf += "\r\n";
  return crlf;
}

// `written` with every alarm of other apps as `received` had it: libical writes an alarm it read
// back in its own spelling (VALUE=DURATION dropped, -P0D as PT0S, an action in capitals), and
// an alarm is another app's to keep as it is. The blocks pair up in order, as no update adds
// or removes one; where their number differs libical's text stands.
std::string with_alarms_as_received(std::string written, std::string_view received) {
  const auto theirs = foreign_alarm_spans(received);
  const auto ours = foreign_alarm_spans(written);
  if (theirs.empty() || theirs.size() != ours.size()) return written;
  for (size_t i = ours.size(); i-- > 0;) {
    written.replace(
        ours[i].first, ours[i].second - ours[i].first,
        with_crlf(received.substr(theirs[i].first, theirs[i].second - theirs[i].first)));
  }
  return written;
}

// --- Updates: lines kept as they came ----------------------------------------------------------

// A content line of a calendar's text: its name in capitals and its span, from its start to the
// end of its last folded line.
struct LineSpan {
  std::string name;
  size_t begin = 0;
  size_t end = 0;
};

// How many of the calendar's to-dos come before `stop`; all of them for none.
size_t todos_before(icalcomponent* calendar, icalcomponent* stop) {
  size_t count = 0;
  for (icalcomponent* c = icalcomponent_get_first_component(calendar, ICAL_VTODO_COMPONENT);
       c != stop; c = icalcomponent_get_next_component(calendar, ICAL_VTODO_COMPONENT)) {
    ++count;
  }
  return count;
}

// The lines of each to-do directly in a calendar, in document order: its own, not those of an
// alarm or another component within it.
std::vector<std::vector<LineSpan>> todo_own_lines(std::string_view text) {
  std::vector<std::vector<LineSpan>> todos;
  std::vector<std::string> open;
  bool own = false;  // whether the last line began was a to-do's own, which a fold continues
  for (size_t pos = 0; pos < text.size();) {
    const size_t newline = text.find('\n', pos);
    const size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
    const std::string_view line = text.substr(pos, next - pos);
    if (line.front() == ' ' || line.front() == '\t') {
      if (own) todos.back().back().end = next;
      pos = next;
      continue;
    }
    own = false;
    size_t n = 0;
    while (n < line.size() && is_name_char(line[n])) ++n;
    const std::string name = ascii_upper(line.substr(0, n));
    if (name == "BEGIN" || name == "END") {
      const std::string component = ascii_upper(trim_ascii(line_value(line)));
      if (name == "END") {
        if (!open.empty()) open.pop_back();
      } else {
        open.push_back(component);
        if (open.size() == 2 && open[0] == "VCALENDAR" && component == "VTODO") {
          todos.emplace_back();
        }
      }
    } else if (open.size() == 2 && open[0] == "VCALENDAR" && open[1] == "VTODO") {
      todos.back().push_back(LineSpan{name, pos, next});
      own = true;
    }
    pos = next;
  }
  return todos;
}

// libical reads a property with an empty value (which the format allows) as none, and leaves an
// X-LIC-ERROR in its place.
bool is_empty_value_mark(icalproperty* property) {
  if (icalproperty_isa(property) != ICAL_XLICERROR_PROPERTY) return false;
  const char* text = icalproperty_get_xlicerror(property);
  return text != nullptr && std::string_view(text).starts_with("No value for ");
}

bool is_unread_description(icalproperty* property) {
  return is_empty_value_mark(property) && std::string_view(icalproperty_get_xlicerror(property))
                                              .starts_with("No value for DESCRIPTION property");
}

// libical would write each such mark as a property of its own, which no reader takes (this one
// neither): an empty value says nothing, and goes.
void drop_empty_value_marks(icalcomponent* calendar) {
  std::vector<icalcomponent*> components;
  components_in_order(calendar, components);
  for (icalcomponent* c : components) {
    std::map<icalproperty*, icalproperty*> marks;
    for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_XLICERROR_PROPERTY);
         p != nullptr; p = icalcomponent_get_next_property(c, ICAL_XLICERROR_PROPERTY)) {
      if (is_empty_value_mark(p)) marks[p] = nullptr;
    }
    if (!marks.empty()) replace_in_place(c, marks);
  }
}

// A DESCRIPTION, read or not.
bool is_description_place(icalproperty* property) {
  return icalproperty_isa(property) == ICAL_DESCRIPTION_PROPERTY || is_unread_description(property);
}

// A to-do's own DESCRIPTIONs, in their order.
std::vector<icalproperty*> description_places(icalcomponent* todo) {
  std::vector<icalproperty*> places;
  for (icalproperty* p = icalcomponent_get_first_property(todo, ICAL_ANY_PROPERTY); p != nullptr;
       p = icalcomponent_get_next_property(todo, ICAL_ANY_PROPERTY)) {
    if (is_description_place(p)) places.push_back(p);
  }
  return places;
}

bool is_alternative_description(icalproperty* property) {
  const char* name =
      icalproperty_isa(property) == ICAL_X_PROPERTY ? icalproperty_get_x_name(property) : nullptr;
  return name != nullptr && g_ascii_strcasecmp(name, "X-ALT-DESC") == 0;
}

// The lines of a to-do that an update gives back in the text they came in, as libical would
// respell them (\N as \n, folds elsewhere, an empty DESCRIPTION as an error mark, \, and \;
// in an X- property's value as bare , and ;): its own DESCRIPTION while the notes stay, and its
// X-ALT-DESC (another app's rich text of its description) always. Until the calendar is
// written each stands there as a placeholder property.
class KeptLines {
 public:
  KeptLines() {
    g_autofree char* token = g_uuid_string_random();
    token_ = token;
  }

  // Puts placeholders in the places of `todo`'s lines named `name`, which libical holds as the
  // properties `is_one` picks, for their text in `received` (whose own lines of the to-do are
  // `lines`), when both count the same; else libical's text stands.
  void keep(icalcomponent* todo, const std::vector<LineSpan>& lines, std::string_view received,
            const char* name, bool (*is_one)(icalproperty*)) {
    std::vector<icalproperty*> properties;
    for (icalproperty* p = icalcomponent_get_first_property(todo, ICAL_ANY_PROPERTY); p != nullptr;
         p = icalcomponent_get_next_property(todo, ICAL_ANY_PROPERTY)) {
      if (is_one(p)) properties.push_back(p);
    }
    std::vector<const LineSpan*> spans;
    for (const LineSpan& line : lines) {
      if (line.name == name) spans.push_back(&line);
    }
    if (spans.size() != properties.size() || spans.empty()) return;
    std::map<icalproperty*, icalproperty*> placeholders;
    for (size_t i = 0; i < spans.size(); ++i) {
      texts_.push_back(
          with_crlf(received.substr(spans[i]->begin, spans[i]->end - spans[i]->begin)));
      icalproperty* placeholder = icalproperty_new_x(placeholder_value(texts_.size() - 1).c_str());
      icalproperty_set_x_name(placeholder, kName);
      placeholders[properties[i]] = placeholder;
    }
    replace_in_place(todo, placeholders);
  }

  // `written` with each placeholder's line as the line it stands for.
  std::string restore(std::string written) const {
    for (size_t i = 0; i < texts_.size(); ++i) {
      const std::string line = std::string(kName) + ":" + placeholder_value(i) + "\r\n";
      if (const size_t at = written.find(line); at != std::string::npos) {
        written.replace(at, line.size(), texts_[i]);
      }
    }
    return written;
  }

 private:
  static constexpr const char* kName = "X-LUMARO-KEPT";

  // A value no received text holds by chance.
  std::string placeholder_value(size_t i) const { return token_ + "-" + std::to_string(i); }

  std::string token_;
  std::vector<std::string> texts_;
};

// The to-do's notes after a change from `was` to `now`: its own first DESCRIPTION is replaced in
// its place, with none of its parameters (ALTREP and LANGUAGE describe the old text), or goes;
// without one, a new one is added. Any further DESCRIPTION of its own (the format allows only
// one) goes too, or it would be read as the notes next time. Alarms' DESCRIPTIONs are theirs.
void update_notes(icalcomponent* todo, const Task& now) {
  const auto places = description_places(todo);
  icalproperty* notes = now.notes ? icalproperty_new_description(now.notes->c_str()) : nullptr;
  if (places.empty()) {
    if (notes != nullptr) icalcomponent_add_property(todo, notes);
    return;
  }
  std::map<icalproperty*, icalproperty*> with;
  for (icalproperty* p : places) with[p] = nullptr;
  with[places.front()] = notes;
  replace_in_place(todo, with);
}

// A default reminder time outside a day would place every reminder without a time nowhere.
Status check_reminder_time(int reminder_time) {
  if (reminder_time < 0 || reminder_time >= kMinutesPerDay) {
    return Error{"the default reminder time must be 0 to 1439 minutes after midnight"};
  }
  return ok_status();
}

std::vector<const Task*> pointers_to(const std::vector<Task>& tasks) {
  std::vector<const Task*> out;
  out.reserve(tasks.size());
  for (const Task& t : tasks) out.push_back(&t);
  return out;
}

}  // namespace

std::mutex& libical_mutex() {
  static std::mutex mutex;
  return mutex;
}

Result<std::string> write_icalendar(const Json& tasks, int64_t now_ms, int reminder_time) {
  if (!tasks.is_array()) return Error{"tasks must be an array of task objects"};
  if (auto checked = check_reminder_time(reminder_time); !checked) return Error{checked.error()};
  std::vector<Task> entries;
  entries.reserve(tasks.size());
  for (size_t i = 0; i < tasks.size(); ++i) {
    auto entry = decode_task(tasks[i], i);
    if (!entry) return Error{entry.error()};
    entries.push_back(std::move(entry).value());
  }
  const auto places = places_in_lists(entries);

  const std::lock_guard lock(libical_mutex());
  for (const Task& entry : entries) {
    if (auto checked = check_task_rule(entry); !checked) return Error{checked.error()};
  }
  TodoWriting how{utc_time(floor_div(now_ms, 1000)), std::nullopt, reminder_time};
  Component calendar = calendar_for(pointers_to(entries), how);
  for (size_t i = 0; i < entries.size(); ++i) {
    icalcomponent_add_component(calendar.get(), new_todo(entries[i], how, places[i]));
  }
  return calendar_text(calendar.get());
}

Result<IcsImport> read_icalendar(std::string_view text) {
  if (text.size() > kMaxIcsBytes) {
    constexpr size_t kMiB = 1u << 20;
    return Error{"文件太大（" + std::to_string((text.size() + kMiB - 1) / kMiB) +
                 " MB），日历文件最多可以读取 " + std::to_string(kMaxIcsBytes / kMiB) + " MB。"};
  }
  if (text.starts_with("\xef\xbb\xbf")) text.remove_prefix(3);

  ContentLines reader;
  int line = 0;
  Status added = ok_status();
  for_each_physical_line(text, [&](std::string_view physical) {
    added = reader.add(++line, physical);
    return added.ok();
  });
  if (!added) return Error{added.error()};
  auto lines = std::move(reader).finish();
  if (!lines) return Error{lines.error()};

  const std::lock_guard lock(libical_mutex());
  const auto calendars = parse_content_lines(*lines);
  for (const auto& calendar : calendars) {
    if (auto error = first_parse_error(calendar.get())) return located(*lines, *error);
  }
  std::vector<std::string_view> texts;
  texts.reserve(lines->size());
  for (const auto& content : *lines) texts.push_back(content.text);
  std::vector<icalcomponent*> tops;
  for (const auto& calendar : calendars) tops.push_back(calendar.get());
  const ReceivedRules received = received_rules(tops, rule_texts(texts));
  IcsImport imported;
  for (const auto& calendar : calendars) read_calendar(calendar.get(), received, imported);
  return imported;
}

Result<std::string> write_vtodo(const Json& task, int64_t now_ms, int reminder_time) {
  if (auto checked = check_reminder_time(reminder_time); !checked) return Error{checked.error()};
  auto entry = decode_task(task, 0);
  if (!entry) return Error{entry.error()};
  const std::lock_guard lock(libical_mutex());
  if (auto checked = check_task_rule(*entry); !checked) return Error{checked.error()};
  TodoWriting how{utc_time(floor_div(now_ms, 1000)), std::nullopt, reminder_time};
  Component calendar = calendar_for({&*entry}, how);
  icalcomponent_add_component(calendar.get(), new_todo(*entry, how, std::nullopt));
  return calendar_text(calendar.get());
}

Result<std::string> update_vtodo(std::string_view ics, const Json& before, const Json& task,
                                 int64_t now_ms, int reminder_time) {
  if (auto checked = check_reminder_time(reminder_time); !checked) return Error{checked.error()};
  auto old_entry = decode_task(before, 0);
  if (!old_entry) return Error{old_entry.error()};
  auto entry = decode_task(task, 1);
  if (!entry) return Error{entry.error()};
  const Task& was = *old_entry;
  const Task& now = *entry;

  const std::lock_guard lock(libical_mutex());
  if (now.rule != was.rule) {
    if (auto checked = check_task_rule(now); !checked) return Error{checked.error()};
  }
  const std::string text(ics);
  Component calendar{icalparser_parse_string(text.c_str())};
  if (!calendar || icalcomponent_isa(calendar.get()) != ICAL_VCALENDAR_COMPONENT) {
    return Error{"保存的日历数据无法读取"};
  }
  const auto lines = unfolded_lines(text);
  ReceivedRules received = received_rules(
      {calendar.get()}, rule_texts(std::vector<std::string_view>(lines.begin(), lines.end())));
  icalcomponent* todo = nullptr;
  for (icalcomponent* c = icalcomponent_get_first_component(calendar.get(), ICAL_VTODO_COMPONENT);
       c != nullptr; c = icalcomponent_get_next_component(calendar.get(), ICAL_VTODO_COMPONENT)) {
    if (uid_of(c) == now.id &&
        icalcomponent_get_first_property(c, ICAL_RECURRENCEID_PROPERTY) == nullptr) {
      todo = c;
      break;
    }
  }
  if (todo == nullptr) return Error{"保存的日历数据中没有待办 " + now.id};
  const size_t todo_place = todos_before(calendar.get(), todo);  // among the calendar's to-dos

  const icaltimetype stamp = utc_time(floor_div(now_ms, 1000));
  const std::optional<WriteZone> zone = now.time ? local_write_zone() : std::nullopt;
  // A time written in the local zone needs its VTIMEZONE, once.
  bool zone_used = false;
  const auto dated = [&](icalproperty* (*make)(icaltimetype), int64_t day) {
    zone_used = zone_used || (zone && now.time);
    return day_property(make, day, now.time, zone);
  };
  bool changed = false;
  if (const std::string title = title_for_file(now.title); title != title_for_file(was.title)) {
    replace_property(todo, icalproperty_new_summary(title.c_str()));
    changed = true;
  }
  if (now.rule != was.rule) {
    // The task's rule replaces the first RRULE in its place; others stay as they are.
    const auto rules = rule_places(todo);
    if (!now.rule) {
      for (icalproperty* p : rules) {
        received.erase(p);
        icalcomponent_remove_property(todo, p);
        icalproperty_free(p);
      }
    } else if (rules.empty()) {
      icalcomponent_add_property(todo, rule_property(*now.rule));
    } else {
      received[rules.front()] = *now.rule;
    }
    changed = true;
  }
  if (now.rule) {
    // A series' rule counts from DTSTART: both name its current occurrence.
    const auto day = occurrence_day(now);
    if (day != occurrence_day(was) || !was.rule || now.time != was.time) {
      remove_properties(todo, ICAL_DTSTART_PROPERTY);
      remove_properties(todo, ICAL_DUE_PROPERTY);
      if (day) {
        icalcomponent_add_property(todo, dated(icalproperty_new_dtstart, *day));
        icalcomponent_add_property(todo, dated(icalproperty_new_due, *day));
      }
      changed = true;
    }
  } else if (now.date != was.date || now.time != was.time) {
    remove_properties(todo, ICAL_DUE_PROPERTY);
    if (now.date) icalcomponent_add_property(todo, dated(icalproperty_new_due, *now.date));
    // A start after the new due day or time, or with no day at all, would contradict it.
    if (icalproperty* start = icalcomponent_get_first_property(todo, ICAL_DTSTART_PROPERTY)) {
      const icaltimetype t = icalproperty_get_dtstart(start);
      const auto start_when = local_when(t, zone_of(start, calendar.get()));
      // A due day without a time lasts to its end.
      const auto due_wall = [&now] {
        return now.time ? *now.date * kMinutesPerDay + *now.time
                        : (*now.date + 1) * kMinutesPerDay - 1;
      };
      if (!now.date || !start_when || wall_minutes(*start_when) > due_wall()) {
        remove_properties(todo, ICAL_DTSTART_PROPERTY);
      }
    }
    changed = true;
  }
  if (!now.rule && (now.date != was.date || now.original_date != was.original_date || was.rule)) {
    remove_x_properties(todo, "X-LUMARO-ORIGINAL-DATE");
    set_original_date(todo, now);
    changed = true;
  }
  const bool notes_changed = now.notes != was.notes;
  if (notes_changed) {
    update_notes(todo, now);
    changed = true;
  }
  if (update_alarm(todo, calendar.get(), was, now, reminder_time)) changed = true;
  if (zone_used && icalcomponent_get_timezone(calendar.get(), zone->name.c_str()) == nullptr) {
    const auto earliest = earliest_time({&now});
    icalcomponent_add_component(calendar.get(), zone_component(*zone, earliest.value_or(0)));
  }
  if (now.series_id != was.series_id) {
    remove_x_properties(todo, "X-LUMARO-SERIES");
    if (now.series_id) add_x_property(todo, "X-LUMARO-SERIES", *now.series_id);
    changed = true;
  }
  if (now.completed != was.completed) {
    replace_property(todo, icalproperty_new_status(now.completed ? ICAL_STATUS_COMPLETED
                                                                 : ICAL_STATUS_NEEDSACTION));
    remove_properties(todo, ICAL_PERCENTCOMPLETE_PROPERTY);
    remove_properties(todo, ICAL_COMPLETED_PROPERTY);
    if (now.completed) {
      icalcomponent_add_property(todo, icalproperty_new_percentcomplete(100));
      icalcomponent_add_property(todo, icalproperty_new_completed(stamp));
    }
    changed = true;
  }
  // Another app's to-do gains its place in the list with its first change here.
  if (now.order_index != was.order_index || (changed && !has_x_property(todo, "X-LUMARO-ORDER"))) {
    remove_x_properties(todo, "X-LUMARO-ORDER");
    add_x_property(todo, "X-LUMARO-ORDER", shortest_text(now.order_index));
    changed = true;
  }
  if (!changed) return text;
  // A series is never carried over in the file: its day is its occurrence.
  if (now.rule) remove_x_properties(todo, "X-LUMARO-ORIGINAL-DATE");
  replace_property(todo, icalproperty_new_dtstamp(stamp));
  replace_property(todo, icalproperty_new_lastmodified(stamp));
  int sequence = 0;
  if (icalproperty* p = icalcomponent_get_first_property(todo, ICAL_SEQUENCE_PROPERTY)) {
    sequence = icalproperty_get_sequence(p);
  }
  replace_property(todo, icalproperty_new_sequence(sequence + 1));
  std::vector<icalcomponent*> components;
  components_in_order(calendar.get(), components);
  for (icalcomponent* c : components) write_received_rules(c, received);
  KeptLines kept;
  const auto todos = todo_own_lines(text);
  // The text's to-dos are libical's only when both count the same.
  if (todos.size() == todos_before(calendar.get(), nullptr)) {
    const std::vector<LineSpan>& own = todos[todo_place];
    if (!notes_changed) kept.keep(todo, own, text, "DESCRIPTION", is_description_place);
    kept.keep(todo, own, text, "X-ALT-DESC", is_alternative_description);
  }
  drop_empty_value_marks(calendar.get());
  auto written = calendar_text(calendar.get());
  if (!written) return written;
  return with_alarms_as_received(kept.restore(std::move(written).value()), text);
}

// Both run on a worker thread: a large plan takes about a second either way.
void ICalendar::register_operations(Bridge& bridge) {
  bridge.add("ics_build", [](const Json& args, Reply& reply) {
    const auto tasks = args.find("tasks");
    if (tasks == args.end() || !tasks->is_array()) {
      return reply.reject(invalid_argument("tasks", "ics_build", "an array of tasks").message);
    }
    int reminder_time = kDefaultReminderTime;
    if (const auto given = args.find("reminderTime"); given != args.end() && !given->is_null()) {
      const auto minutes =
          given->is_string() ? parse_reminder_time(given->get<std::string>()) : std::nullopt;
      if (!minutes) {
        return reply.reject(
            invalid_argument("reminderTime", "ics_build", "a time \"HH:MM\" or null").message);
      }
      reminder_time = *minutes;
    }
    const int64_t now_ms = g_get_real_time() / 1000;
    answer_in_background(
        [tasks = *tasks, now_ms, reminder_time]() -> Result<Json> {
          auto text = write_icalendar(tasks, now_ms, reminder_time);
          if (!text) return Error{text.error()};
          return Json{{"text", std::move(text).value()}};
        },
        std::move(reply));
  });
  bridge.add("ics_parse", [](const Json& args, Reply& reply) {
    auto text = text_arg(args, "text", "ics_parse");
    if (!text) return reply.reject(text.error());
    answer_in_background(
        [text = std::move(text).value()]() -> Result<Json> {
          auto imported = read_icalendar(text);
          if (!imported) return Error{imported.error()};
          return import_json(*imported);
        },
        std::move(reply));
  });
}

}  // namespace lumaro
