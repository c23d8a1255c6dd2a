#include "storage/task.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <string_view>

namespace lumaro {
namespace {

Error member_error(std::string_view member, std::string_view expected) {
  return Error{"`" + std::string(member) + "` must be " + std::string(expected)};
}

// An integer JSON number within [low, high]. REQUIRES: 0 <= high
std::optional<int64_t> integer_within(const Json& value, int64_t low, int64_t high) {
  // The JSON library keeps non-negative integers it parses as unsigned, and is_number_integer is
  // true for them too, so they are tested first: a value from 2^63 up would turn negative if read
  // as int64_t. Comparing with `high` first makes the later cast exact. A negative `high` would
  // itself become a huge unsigned number and let too much through, hence the precondition.
  if (value.is_number_unsigned()) {
    const auto n = value.get<uint64_t>();
    if (n > static_cast<uint64_t>(high) || static_cast<int64_t>(n) < low) return std::nullopt;
    return static_cast<int64_t>(n);
  }
  // A number stored as floating point, such as 5.0, is refused even when it is whole.
  if (!value.is_number_integer()) return std::nullopt;
  const auto n = value.get<int64_t>();
  if (n < low || n > high) return std::nullopt;
  return n;
}

// GLib also refuses a NUL byte within the given length, so no text that passes here contains one.
bool is_valid_utf8(std::string_view text) {
  return g_utf8_validate_len(text.data(), text.size(), nullptr);
}

bool is_control_character(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x20 || b == 0x7f;
}

bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(), is_control_character);
}

Json day_json(const std::optional<int64_t>& day) { return day ? Json(*day) : Json(nullptr); }

Json text_json(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// Text of 1 to `max_bytes` bytes of UTF-8 without control characters.
bool is_clean_text(std::string_view text, std::size_t max_bytes) {
  return !text.empty() && text.size() <= max_bytes && is_valid_utf8(text) &&
         !has_control_character(text);
}

// Notes: lines of UTF-8 text, so line feeds and tabs but no other control characters.
bool is_notes_text(std::string_view text) {
  return text.size() <= kMaxTaskNotesBytes && is_valid_utf8(text) &&
         std::none_of(text.begin(), text.end(),
                      [](char c) { return is_control_character(c) && c != '\n' && c != '\t'; });
}

}  // namespace

Json task_json(const Task& t) {
  return Json{{"id", t.id},
              {"title", t.title},
              {"date", day_json(t.date)},
              {"completed", t.completed},
              {"createdAt", t.created_at},
              {"orderIndex", t.order_index},
              {"originalDate", day_json(t.original_date)},
              {"rule", text_json(t.rule)},
              {"seriesId", text_json(t.series_id)},
              {"time", t.time ? Json(*t.time) : Json(nullptr)},
              {"remind", t.remind ? Json(*t.remind) : Json(nullptr)},
              {"notes", text_json(t.notes)}};
}

Result<Task> task_from_json(const Json& json) {
  if (!json.is_object()) return Error{"a task must be an object"};
  const auto member = [&json](const char* name) -> const Json* {
    const auto it = json.find(name);
    return it == json.end() ? nullptr : &*it;
  };
  // Clean text of at most `max_bytes`, or null or absent.
  const auto text_member = [&](const char* name,
                               std::size_t max_bytes) -> Result<std::optional<std::string>> {
    const Json* v = member(name);
    if (v == nullptr || v->is_null()) return std::optional<std::string>{};
    if (!v->is_string() || !is_clean_text(v->get_ref<const std::string&>(), max_bytes)) {
      return member_error(name, "UTF-8 text of 1 to " + std::to_string(max_bytes) +
                                    " bytes without control characters, or null");
    }
    return std::optional<std::string>{v->get<std::string>()};
  };
  const auto day_member = [&](const char* name) -> Result<std::optional<int64_t>> {
    const Json* v = member(name);
    if (v == nullptr || v->is_null()) return std::optional<int64_t>{};
    const auto day = integer_within(*v, kFirstTaskDay, kLastTaskDay);
    if (!day) return member_error(name, "a day number (an integer, years 1000 to 3000) or null");
    return std::optional<int64_t>{day};
  };

  Task task;
  const Json* id = member("id");
  if (id == nullptr || !id->is_string()) return member_error("id", "text");
  task.id = id->get<std::string>();
  if (!is_clean_text(task.id, kMaxTaskIdBytes)) {
    return member_error("id", "UTF-8 text of 1 to 255 bytes without control characters");
  }
  const Json* title = member("title");
  if (title == nullptr || !title->is_string() ||
      !is_valid_utf8(title->get_ref<const std::string&>())) {
    return member_error("title", "UTF-8 text");
  }
  task.title = title->get<std::string>();
  auto date = day_member("date");
  if (!date) return Error{date.error()};
  task.date = *date;
  const Json* completed = member("completed");
  if (completed == nullptr || !completed->is_boolean()) {
    return member_error("completed", "true or false");
  }
  task.completed = completed->get<bool>();
  const Json* created = member("createdAt");
  const auto created_ms = created != nullptr ? integer_within(*created, kFirstTaskDay * kMsPerDay,
                                                              (kLastTaskDay + 1) * kMsPerDay - 1)
                                             : std::nullopt;
  if (!created_ms) return member_error("createdAt", "a time in ms since 1970 (an integer)");
  task.created_at = *created_ms;
  const Json* order = member("orderIndex");
  if (order == nullptr || !order->is_number() || !std::isfinite(order->get<double>())) {
    return member_error("orderIndex", "a finite number");
  }
  task.order_index = order->get<double>();
  auto original = day_member("originalDate");
  if (!original) return Error{original.error()};
  task.original_date = *original;
  auto rule = text_member("rule", kMaxTaskRuleBytes);
  if (!rule) return Error{rule.error()};
  task.rule = std::move(*rule);
  auto series = text_member("seriesId", kMaxTaskIdBytes);
  if (!series) return Error{series.error()};
  task.series_id = std::move(*series);
  // Minutes within [0, high], or null or absent.
  const auto minutes_member = [&](const char* name, int high,
                                  const char* expected) -> Result<std::optional<int>> {
    const Json* v = member(name);
    if (v == nullptr || v->is_null()) return std::optional<int>{};
    const auto minutes = integer_within(*v, 0, high);
    if (!minutes) return member_error(name, expected);
    return std::optional<int>{static_cast<int>(*minutes)};
  };
  auto time = minutes_member("time", kMinutesPerDay - 1,
                             "minutes after midnight (an integer, 0 to 1439) or null");
  if (!time) return Error{time.error()};
  task.time = *time;
  auto remind = minutes_member("remind", kMaxReminderBefore,
                               "minutes before the time (an integer, 0 to 10080) or null");
  if (!remind) return Error{remind.error()};
  task.remind = *remind;
  if (const Json* notes = member("notes"); notes != nullptr && !notes->is_null()) {
    if (!notes->is_string() || !is_notes_text(notes->get_ref<const std::string&>())) {
      return member_error("notes", "UTF-8 text of at most " + std::to_string(kMaxTaskNotesBytes) +
                                       " bytes without control characters but LF and tab, or "
                                       "null");
    }
    // The page stores no empty notes: an empty text is none.
    if (!notes->get_ref<const std::string&>().empty()) task.notes = notes->get<std::string>();
  }
  return task;
}

}  // namespace lumaro
