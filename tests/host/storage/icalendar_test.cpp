#include "storage/icalendar.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace lumaro {
namespace {

using testing::call;
using testing::ScopedTimeZone;
using testing::TempDir;

// Turns a calendar date into the day count tasks use: days since 1970-01-01, which is 0. For
// example 2027-01-05 is 20823, the number the bridge test expects as plain JSON.
int64_t day_number(int y, unsigned m, unsigned d) {
  namespace chr = std::chrono;
  // The date is not checked here, so callers must pass a day that exists; days that don't exist
  // are tested through literal calendar text instead.
  return chr::sys_days{chr::year{y} / chr::month{m} / chr::day{d}}.time_since_epoch().count();
}

// Builds a task in the JSON shape the writer takes, with the seven basic members set. `date` and
// `original_date` are Json rather than integers so that nullptr can stand for no day. Members such
// as `rule`, `seriesId`, `time` and `remind` stay absent until a test adds them, which makes these
// tasks a check that their absence is accepted too.
Json task(const std::string& id, const std::string& title, Json date, bool completed,
          int64_t created_at, double order_index, Json original_date) {
  return Json{{"id", id},
              {"title", title},
              {"date", std::move(date)},
              {"completed", completed},
              {"createdAt", created_at},
              {"orderIndex", order_index},
              {"originalDate", std::move(original_date)}};
}

Json with(Json task, const char* member, Json value) {
  // The task came in by value, so the caller's stays as it was and calls can be nested to set
  // several members. Setting nullptr gives the member the value null, it does not remove it.
  task[member] = std::move(value);
  return task;
}

// The physical lines of a written file, each without its CRLF.
std::vector<std::string> physical_lines(const std::string& text) {
  // Splits only at CRLF. A bare LF would stay inside a line, so a writer that used one would make
  // the whole-line comparisons of the tests fail.
  std::vector<std::string> lines;
  size_t pos = 0;
  // An empty text gives no lines and no failure, so a caller that needs content must check for it.
  while (pos < text.size()) {
    const size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) {
      // A non-fatal failure, because a fatal one needs a void function. The unfinished rest is
      // dropped and the lines before it are still returned.
      ADD_FAILURE() << "the file does not end in CRLF: " << text.substr(pos);
      break;
    }
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

// Content lines with their folds undone.
std::vector<std::string> unfolded_lines(const std::string& text) {
  // Undoes folding: a physical line that starts with a space or tab continues the line before it.
  // Works on any CRLF-ended piece of a calendar, so single VALARM blocks are passed through it as
  // well.
  std::vector<std::string> lines;
  for (auto& line : physical_lines(text)) {
    // The check for an empty result keeps `back()` from being called when the text itself starts
    // with an indented line; that line is then taken as it stands.
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !lines.empty()) {
      // Exactly one character goes, the fold mark. Further blanks belong to the value: a fold
      // before " x" leaves two spaces at the line's start, and one must survive.
      lines.back() += line.substr(1);
    } else {
      lines.push_back(line);
    }
  }
  return lines;
}

// The content lines of each VTODO, in file order.
std::vector<std::vector<std::string>> todo_lines(const std::string& text) {
  // Collects from BEGIN:VTODO to END:VTODO, with these two lines left out. Nested components are
  // not separated: the lines of a VALARM, its BEGIN and END included, are part of the to-do's
  // list. A check for DESCRIPTION in a to-do with an alarm can therefore meet the alarm's text.
  std::vector<std::vector<std::string>> todos;
  bool inside = false;
  for (auto& line : unfolded_lines(text)) {
    // Compared exactly, upper case and without trailing blanks, as this helper is meant for text
    // from the writer and updater and not for input in mixed case.
    if (line == "BEGIN:VTODO") {
      todos.emplace_back();
      inside = true;
    } else if (line == "END:VTODO") {
      inside = false;
    } else if (inside) {
      todos.back().push_back(line);
    }
  }
  return todos;
}

// The value of the first line of property `name` (with or without parameters).
std::optional<std::string> value_of(const std::vector<std::string>& lines,
                                    const std::string& name) {
  // The name must be followed by ':' or ';', so that a longer name with the same start does not
  // match. From "DUE;TZID=Europe/Berlin:20261217T100500" the result is "20261217T100500". A
  // property with an empty value gives an empty string, while a missing one gives nullopt.
  for (const auto& line : lines) {
    if (line.rfind(name + ":", 0) == 0 || line.rfind(name + ";", 0) == 0) {
      return line.substr(line.find(':') + 1);
    }
  }
  return std::nullopt;
}

// A TEXT value with its escapes undone.
std::string unescape_text(std::string_view value) {
  // Reads from left to right and takes a backslash together with the character after it, so an
  // escaped backslash followed by an n gives a backslash and an n, not a newline. A backslash at
  // the very end has nothing to escape and is kept.
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      const char next = value[++i];
      out += (next == 'n' || next == 'N') ? '\n' : next;
    } else {
      out += value[i];
    }
  }
  return out;
}

// Joins `times` copies of the piece; the count is of pieces, not of characters or bytes. Zero or
// less gives an empty string.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

std::string calendar(const std::string& body) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//Test//EN\r\n" + body +
         "END:VCALENDAR\r\n";
}

// Compares the eight basic fields, each with a non-fatal check so that one run shows all that
// differ. Rule, series link, time and reminder are not looked at; the tests of recurring and timed
// to-dos compare those themselves.
void expect_same_task(const ImportedTask& got, const ImportedTask& want, const std::string& where) {
  EXPECT_EQ(got.id, want.id) << where;
  EXPECT_EQ(got.title, want.title) << where;
  EXPECT_EQ(got.date, want.date) << where;
  EXPECT_EQ(got.completed, want.completed) << where;
  EXPECT_EQ(got.created_at_ms, want.created_at_ms) << where;
  EXPECT_EQ(got.order_index, want.order_index) << where;
  EXPECT_EQ(got.original_date, want.original_date) << where;
  EXPECT_EQ(got.sort_order, want.sort_order) << where;
}

// --- Writing -------------------------------------------------------------------------------

TEST(ICalWrite, RoundTripKeepsEveryField) {
  // The day most cases share. The position of a task is counted among the tasks of one day, so
  // adding a case on this day or the next changes the places expected for the others; they are
  // computed below for that reason.
  const int64_t d = day_number(2026, 1, 1);
  struct {
    const char* name;
    Json task;
    std::string title_back;  // newlines read back as spaces, trimmed
  } cases[] = {
      {"open, on a day", task("a", "写周报", d, false, 1734250000123, 1, nullptr), "写周报"},
      {"done, original date the same day", task("b", "done", d, true, 1734250000999, 2.5, d),
       "done"},
      {"carried over", task("c", "carried", d + 1, false, 1700000000000, 0.5, d - 2), "carried"},
      {"undecided", task("d", "someday", nullptr, false, 1, 1, nullptr), "someday"},
      {"undecided and done, from a day", task("e", "was planned", nullptr, true, 2, 3, d),
       "was planned"},
      {"escapes", task("f", R"(back\slash; semi, comma \n not a newline)", d, false, 3, 4, nullptr),
       R"(back\slash; semi, comma \n not a newline)"},
      {"line breaks", task("g", "第一行\n第二行\r\nthird\rfourth", d, false, 4, 5, nullptr),
       "第一行 第二行 third fourth"},
      {"spaces around", task("h", "  padded  ", d, false, 5, 6, nullptr), "padded"},
      {"real order index", task("i", "order", d + 1, false, 6, 0.1 + 0.2, nullptr), "order"},
      {"negative order index", task("j", "neg", d + 1, false, 7, -3.75, nullptr), "neg"},
      {"huge order index", task("k", "big", d + 1, false, 8, 1e21, nullptr), "big"},
      {"tiny order index", task("l", "tiny", d + 1, false, 9, 5e-324, nullptr), "tiny"},
      {"created before 1970", task("m", "old", d, false, -1500, 7, nullptr), "old"},
      {"emoji and rare characters", task("n", "🎉 庆祝 𠀀", d, false, 10, 8, nullptr), "🎉 庆祝 𠀀"},
      {"first day of year 1000",
       task("o", "first", day_number(1000, 1, 1), false, 11, 1, day_number(1000, 1, 2)), "first"},
      {"last day of year 3000", task("p", "last", day_number(3000, 12, 31), false, 12, 1, nullptr),
       "last"},
      {"created in the last second of 3000",
       task("q2", "late", d, false, int64_t{32535215999999}, 1, nullptr), "late"},
      {"id with separators", task("q;r,s\\t", "separators", d, false, 13, 9, nullptr),
       "separators"},
  };
  // All cases go into one file, so the writer has to rank them against each other and the reader
  // has to keep them in input order.
  Json tasks = Json::array();
  for (const auto& c : cases) tasks.push_back(c.task);
  // The second argument is the time of writing in milliseconds since 1970, passed in so that the
  // output does not depend on the clock.
  const auto text = write_icalendar(tasks, 1734250000000);
  ASSERT_TRUE(text.ok()) << text.error();
  const auto back = read_icalendar(*text);
  ASSERT_TRUE(back.ok()) << back.error();
  // Fatal, since the loop below pairs tasks and cases by index.
  ASSERT_EQ(back->tasks.size(), std::size(cases));
  // One sum is enough: none of the counts goes below zero, so a total of 0 means that nothing was
  // skipped, refused or seen as recurring.
  EXPECT_EQ(back->skipped_events + back->skipped_other + back->skipped_invalid + back->recurring,
            0);

  // The expected task is derived from the input by the rules of the format, so that a new case
  // needs only its task and the title it reads back with.
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Json& t = cases[i].task;
    ImportedTask want;
    want.id = t["id"].get<std::string>();
    want.title = cases[i].title_back;
    // A null day leaves the optional empty, which is how the reader reports an undecided task.
    if (!t["date"].is_null()) want.date = t["date"].get<int64_t>();
    want.completed = t["completed"].get<bool>();
    // CREATED holds whole seconds: the time is rounded down, also before 1970.
    const auto created = t["createdAt"].get<int64_t>();
    // Integer division cuts toward zero, which would round times before 1970 up. Hence the second
    // branch: -1500 gives (1500 + 999) / 1000 = 2, so -2000 ms. On the other side 1734250000999
    // gives 1734250000000.
    want.created_at_ms = (created >= 0 ? created / 1000 : -((-created + 999) / 1000)) * 1000;
    // Compared exactly later on, so the writer must give enough digits to restore the same double,
    // down to 5e-324 and for 0.1 + 0.2, which is not 0.3.
    want.order_index = t["orderIndex"].get<double>();
    // An original day equal to the day itself carries no information and reads back as absent. An
    // undecided task that came from a day differs from null, so its original day is kept.
    if (!t["originalDate"].is_null() && t["originalDate"] != t["date"]) {
      want.original_date = t["originalDate"].get<int64_t>();
    }
    // The place among the tasks of the same list: those with a smaller index, or an equal one
    // and earlier in the input, come first.
    int64_t place = 1;
    // Counts the tasks that come before this one. On the day after `d` the indexes are 0.5, 0.1 +
    // 0.2, -3.75, 1e21 and 5e-324, which gives the places 4, 3, 1, 5 and 2.
    for (size_t j = 0; j < std::size(cases); ++j) {
      const Json& o = cases[j].task;
      // Two nulls compare equal, so undecided tasks form a list of their own.
      if (o["date"] != t["date"]) continue;
      const double a = o["orderIndex"].get<double>(), b = t["orderIndex"].get<double>();
      // Equal indexes are told apart by input order: the tasks "a" and "q2" both have index 1 on
      // the same day and get places 1 and 2.
      if (a < b || (a == b && j < i)) ++place;
    }
    want.sort_order = place;
    expect_same_task(back->tasks[i], want, cases[i].name);
  }
}

// Spells out the places by hand, as a check on the round trip's computed ones. Day 100 holds the
// indexes 2.5, 1, 2.5 and 10 in input order, so they rank 2, 1, 3 and 4. Day 101 and the undecided
// list both start again at 1, although their tasks stand between those of day 100.
TEST(ICalWrite, SortOrderIsThePlaceInItsOwnList) {
  struct {
    const char* id;
    Json date;
    double order_index;
    const char* place;
  } cases[] = {
      {"day-2.5", 100, 2.5, "2"},       {"day-1", 100, 1, "1"},
      {"undecided-5", nullptr, 5, "2"}, {"other-day-7", 101, 7, "1"},
      {"day-2.5-later", 100, 2.5, "3"}, {"undecided--1", nullptr, -1, "1"},
      {"day-10", 100, 10, "4"},
  };
  Json tasks = Json::array();
  for (const auto& c : cases)
    tasks.push_back(task(c.id, c.id, c.date, false, 0, c.order_index, nullptr));
  const auto text = write_icalendar(tasks, 0);
  ASSERT_TRUE(text.ok()) << text.error();
  const auto todos = todo_lines(*text);
  ASSERT_EQ(todos.size(), std::size(cases));
  // To-dos are matched to cases by position, so this also holds the writer to the order of its
  // input. The file is not sorted by place.
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(value_of(todos[i], "UID"), cases[i].id);
    EXPECT_EQ(value_of(todos[i], "X-APPLE-SORT-ORDER"), cases[i].place) << cases[i].id;
  }
}

// Looks at the exact text of the properties, where the round trip could pass with a private format
// that no other program reads. Each case lists lines that must be there and line starts that must
// not.
TEST(ICalWrite, WritesTheLinesOtherAppsRead) {
  const int64_t d = day_number(2026, 1, 1);
  // The four tasks share one file and so influence each other's place: "a" with 2.5 stands on the
  // same day as indexes 0.30000000000000004 and 3, hence its sort order 2. In the last title the
  // string literal is broken into pieces because a hex escape takes in all hex digits that follow,
  // and "\x01c" would be one escape.
  struct {
    const char* name;
    Json task;
    std::vector<std::string> lines;   // present, unfolded
    std::vector<std::string> absent;  // no line starts so
  } cases[] = {
      {"done on a day",
       task("a", "写周报", d, true, 1734250000999, 2.5, d),
       {"UID:a", "SUMMARY:写周报", "DTSTAMP:20241215T080640Z", "CREATED:20241215T080640Z",
        "DUE;VALUE=DATE:20260101", "STATUS:COMPLETED", "PERCENT-COMPLETE:100",
        "X-APPLE-SORT-ORDER:2", "X-LUMARO-ORDER:2.5"},
       {"DTSTART", "X-LUMARO-ORIGINAL-DATE"}},
      {"undecided and open",
       task("b", "someday", nullptr, false, 0, 1, nullptr),
       {"UID:b", "CREATED:19700101T000000Z", "STATUS:NEEDS-ACTION", "X-APPLE-SORT-ORDER:1",
        "X-LUMARO-ORDER:1"},
       {"DUE", "DTSTART", "PERCENT-COMPLETE", "X-LUMARO-ORIGINAL-DATE"}},
      {"carried over",
       task("c", "a, b; c\\d\ne", d, false, 1734250000000, 0.30000000000000004, d - 2),
       {R"(SUMMARY:a\, b\; c\\d\ne)", "X-LUMARO-ORIGINAL-DATE:20251230",
        "X-LUMARO-ORDER:0.30000000000000004", "DUE;VALUE=DATE:20260101"},
       {}},
      {"control characters dropped from the title",
       task("d",
            "a\tb\x01"
            "c\x7f"
            "d",
            d, false, 0, 3, nullptr),
       {"SUMMARY:a\tbcd"},
       {}},
  };
  Json tasks = Json::array();
  for (const auto& c : cases) tasks.push_back(c.task);
  // The writing time ends in 999 ms, and the stamp must still show second 40: fractions are cut
  // off, not rounded.
  const auto text = write_icalendar(tasks, 1734250000999);
  ASSERT_TRUE(text.ok()) << text.error();

  const auto lines = unfolded_lines(*text);
  // Makes sure that `front()` and `back()` exist before they are used.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.front(), "BEGIN:VCALENDAR");
  EXPECT_EQ(lines.back(), "END:VCALENDAR");
  // LUMARO_VERSION is a string macro joined to its neighbours at compile time, so the test follows
  // the version the build sets.
  EXPECT_EQ(value_of(lines, "PRODID"), "-//Lumaro//Lumaro " LUMARO_VERSION "//ZH");
  EXPECT_EQ(value_of(lines, "VERSION"), "2.0");

  const auto todos = todo_lines(*text);
  ASSERT_EQ(todos.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    for (const auto& line : cases[i].lines) {
      // Looks for the whole line, so a value with something extra at its end does not count as
      // present.
      EXPECT_NE(std::find(todos[i].begin(), todos[i].end(), line), todos[i].end())
          << cases[i].name << ": no line " << line;
    }
    for (const auto& prefix : cases[i].absent) {
      for (const auto& line : todos[i]) {
        // Looks at the start of the line only, so the property is found with or without
        // parameters. "DTSTART" does not clash with DTSTAMP, which differs at the sixth letter.
        EXPECT_NE(line.rfind(prefix, 0), 0u) << cases[i].name << ": " << line;
      }
    }
  }
}

// Folding has two rules that pull against each other: no physical line over 75 bytes, and no cut
// inside a UTF-8 character. The titles shift where the cuts fall. With three-byte characters,
// zero, one, two and three ASCII bytes in front move the limit through the positions inside a
// character.
TEST(ICalWrite, FoldsAt75OctetsBetweenCharactersAndUnfoldsToTheTitle) {
  const std::string hundred =
      repeat("春眠不觉晓，处处闻啼鸟,夜来风雨声;花落知多少！\n", 4);  // 100 characters
  // Even the shortest title must fold: 25 characters of three bytes are 75, and "SUMMARY:" adds 8,
  // so the line would have 83 bytes.
  struct {
    const char* name;
    std::string title;
  } cases[] = {
      {"25 Chinese characters, 75 octets", repeat("汉字测试用", 5)},
      {"100 Chinese characters with commas, semicolons and newlines", hundred},
      {"the same after one ASCII byte", "a" + hundred},
      {"after two", "ab" + hundred},
      {"after three", "abc" + hundred},
      {"four-byte characters", repeat("𠀀😀", 40)},
  };
  for (const auto& c : cases) {
    const auto text =
        write_icalendar(Json::array({task("id", c.title, 20000, false, 0, 1, nullptr)}), 0);
    ASSERT_TRUE(text.ok()) << c.name << ": " << text.error();
    EXPECT_EQ(text->find('\0'), std::string::npos) << c.name;
    // Checks both directions before the text is split: an LF needs a CR before it and a CR needs
    // an LF after it. The bounds tests cover a stray one at either end of the text.
    for (size_t i = 0; i < text->size(); ++i) {
      if ((*text)[i] == '\n')
        EXPECT_TRUE(i > 0 && (*text)[i - 1] == '\r') << c.name << ": bare LF at " << i;
      if ((*text)[i] == '\r')
        EXPECT_TRUE(i + 1 < text->size() && (*text)[i + 1] == '\n')
            << c.name << ": bare CR at " << i;
    }
    int folds = 0;
    for (const auto& line : physical_lines(*text)) {
      // The size leaves out the CRLF but counts the blank that opens a continuation line, so such
      // a line holds at most 74 bytes of content.
      EXPECT_LE(line.size(), 75u) << c.name << ": " << line;
      // Each physical line is validated alone. A character cut by a fold leaves an incomplete
      // sequence on both sides, so the lines would fail although the unfolded text is valid.
      EXPECT_TRUE(g_utf8_validate_len(line.data(), line.size(), nullptr))
          << c.name << ": a character split: " << line;
      folds += line.rfind(' ', 0) == 0;
    }
    // Guards against a test that passes because nothing was long enough to fold.
    EXPECT_GT(folds, 0) << c.name << ": the title line must be folded";
    const auto todos = todo_lines(*text);
    ASSERT_EQ(todos.size(), 1u) << c.name;
    const auto summary = value_of(todos[0], "SUMMARY");
    ASSERT_TRUE(summary.has_value()) << c.name;
    // Here the newlines of the title are still present. The writer keeps them as escapes in the
    // file; it is the reader that turns them into spaces.
    EXPECT_EQ(unescape_text(*summary), c.title) << c.name;
  }
}

// Each malformed task stands second, after a good one. The message must name index 1, which shows
// that the index is counted and not fixed, and that one bad entry makes the writer refuse the
// whole list.
TEST(ICalWrite, RefusesMalformedTasksNamingTheEntryAndMember) {
  const Json good = task("a", "t", 20000, false, 0, 1, nullptr);
  // Returns the good task and a copy with one member replaced. `good` is captured by reference and
  // copied inside, so cases cannot affect each other.
  const auto with = [&good](const char* member, Json value) {
    Json t = good;
    t[member] = std::move(value);
    return Json::array({good, t});
  };
  // The same with the member removed, since a missing member and one set to null are different
  // inputs: a missing title and a null title are both refused, but a missing day is accepted.
  const auto without = [&good](const char* member) {
    Json t = good;
    t.erase(member);
    return Json::array({good, t});
  };
  // The limits are tried from just outside: the first day of 3001, the last day of 999, an id of
  // 256 bytes, and the first millisecond of 3001 for `createdAt`. The largest unsigned value would
  // turn negative in a careless cast to a signed integer, so it has to be refused before one.
  struct {
    const char* name;
    Json tasks;
    // Part of the message is enough, so the wording after the member name can change without
    // touching the table.
    const char* error;
  } cases[] = {
      {"not an array", Json{{"id", "a"}}, "tasks must be an array"},
      {"entry not an object", Json::array({good, "task"}), "tasks[1] must be a task object"},
      {"id missing", without("id"), "tasks[1]: `id`"},
      {"id a number", with("id", 7), "tasks[1]: `id`"},
      {"id empty", with("id", ""), "tasks[1]: `id`"},
      {"id over 255 bytes", with("id", std::string(256, 'x')), "tasks[1]: `id`"},
      {"id with a line break", with("id", "a\nb"), "tasks[1]: `id`"},
      {"id not UTF-8", with("id", "a\xff"), "tasks[1]: `id`"},
      {"title missing", without("title"), "tasks[1]: `title`"},
      {"title null", with("title", nullptr), "tasks[1]: `title`"},
      {"title not UTF-8", with("title", "\xc3"), "tasks[1]: `title`"},
      {"date a string", with("date", "2025-01-01"), "tasks[1]: `date`"},
      {"date fractional", with("date", 20000.5), "tasks[1]: `date`"},
      {"date past year 3000", with("date", day_number(3001, 1, 1)), "tasks[1]: `date`"},
      {"date before year 1000", with("date", day_number(999, 12, 31)), "tasks[1]: `date`"},
      {"date huge unsigned", with("date", UINT64_MAX), "tasks[1]: `date`"},
      {"completed a number", with("completed", 1), "tasks[1]: `completed`"},
      {"completed missing", without("completed"), "tasks[1]: `completed`"},
      {"createdAt missing", without("createdAt"), "tasks[1]: `createdAt`"},
      {"createdAt a string", with("createdAt", "1734250000123"), "tasks[1]: `createdAt`"},
      {"createdAt past year 3000", with("createdAt", int64_t{32535216000000}),
       "tasks[1]: `createdAt`"},
      {"orderIndex a string", with("orderIndex", "1"), "tasks[1]: `orderIndex`"},
      {"orderIndex infinite", with("orderIndex", std::numeric_limits<double>::infinity()),
       "tasks[1]: `orderIndex`"},
      {"orderIndex missing", without("orderIndex"), "tasks[1]: `orderIndex`"},
      {"originalDate a bool", with("originalDate", true), "tasks[1]: `originalDate`"},
  };
  for (const auto& c : cases) {
    const auto text = write_icalendar(c.tasks, 0);
    // Fatal, because the error is read in the next line and exists only on failure.
    ASSERT_FALSE(text.ok()) << c.name;
    EXPECT_NE(text.error().find(c.error), std::string::npos) << c.name << ": " << text.error();
  }
  // Absent days are null, as the page may leave them out.
  EXPECT_TRUE(write_icalendar(without("date"), 0).ok());
  EXPECT_TRUE(write_icalendar(without("originalDate"), 0).ok());
  // The last millisecond of year 3000 is accepted; one more is refused in the table above.
  // Together they fix the limit.
  EXPECT_TRUE(write_icalendar(with("createdAt", int64_t{32535215999999}), 0).ok());
}

// A script for Debian's python3-icalendar: every VTODO's fields as JSON, or a note that the
// module is missing.
constexpr const char* kIndependentReader = R"(import json, sys
try:
    import icalendar
except ImportError:
    print('no-module')
    sys.exit(0)
with open(sys.argv[1], 'rb') as f:
    cal = icalendar.Calendar.from_ical(f.read())
def text(c, name):
    v = c.get(name)
    return None if v is None else str(v)
def when(c, name):
    v = c.get(name)
    return None if v is None else v.dt.isoformat()
todos = [{'uid': text(t, 'UID'), 'summary': text(t, 'SUMMARY'), 'due': when(t, 'DUE'),
          'dtstart': when(t, 'DTSTART'), 'status': text(t, 'STATUS'),
          'created': when(t, 'CREATED'), 'sort': text(t, 'X-APPLE-SORT-ORDER'),
          'order': text(t, 'X-LUMARO-ORDER'), 'original': text(t, 'X-LUMARO-ORIGINAL-DATE'),
          'description': text(t, 'DESCRIPTION')}
         for t in cal.walk('VTODO')]
print(json.dumps({'prodid': text(cal, 'PRODID'), 'version': text(cal, 'VERSION'), 'todos': todos}))
)";

TEST(ICalWrite, AnIndependentReaderFindsEveryTodoAndField) {
  const int64_t d = day_number(2026, 1, 1);
  const Json tasks = Json::array({
      task("a", "写周报, 第一周; \\ 完成\n再说", d, true, 1734250000123, 2.5, d - 2),
      with(task("b", repeat("长标题，", 30), nullptr, false, 0, -1, nullptr), "notes",
           repeat("备注, 逗号; 分号 \\ 反斜杠\n\t下一行", 8)),
      task("c", "plain", d + 31, false, 1700000000000, 1e21, d + 31),
  });
  const auto text = write_icalendar(tasks, 1734250000000);
  ASSERT_TRUE(text.ok()) << text.error();
  TempDir dir;
  const std::string file = dir.path() + "/plan.ics", script = dir.path() + "/read.py";
  ASSERT_TRUE(
      g_file_set_contents(file.c_str(), text->data(), static_cast<gssize>(text->size()), nullptr));
  ASSERT_TRUE(g_file_set_contents(script.c_str(), kIndependentReader, -1, nullptr));

  std::string python;
  for (const char* candidate : {"/usr/bin/python3", "python3"}) {
    g_autofree char* found = g_find_program_in_path(candidate);
    if (found != nullptr) {
      python = found;
      break;
    }
  }
  if (python.empty()) GTEST_SKIP() << "python3 is not installed";
  const std::string command = "'" + python + "' '" + script + "' '" + file + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  ASSERT_EQ(pclose(pipe), 0) << output;
  if (output.rfind("no-module", 0) == 0) {
    GTEST_SKIP() << "the python3 icalendar module is not installed (Debian: python3-icalendar)";
  }
  const Json read = Json::parse(output);
  EXPECT_EQ(read["prodid"], "-//Lumaro//Lumaro " LUMARO_VERSION "//ZH");
  EXPECT_EQ(read["version"], "2.0");
  const Json want = Json::array({
      Json{{"uid", "a"},
           {"summary", "写周报, 第一周; \\ 完成\n再说"},
           {"due", "2026-01-01"},
           {"dtstart", nullptr},
           {"status", "COMPLETED"},
           {"created", "2024-12-15T08:06:40+00:00"},
           {"sort", "1"},
           {"order", "2.5"},
           {"original", "20251230"},
           {"description", nullptr}},
      Json{{"uid", "b"},
           {"summary", repeat("长标题，", 30)},
           {"due", nullptr},
           {"dtstart", nullptr},
           {"status", "NEEDS-ACTION"},
           {"created", "1970-01-01T00:00:00+00:00"},
           {"sort", "1"},
           {"order", "-1"},
           {"original", nullptr},
           {"description", repeat("备注, 逗号; 分号 \\ 反斜杠\n\t下一行", 8)}},
      Json{{"uid", "c"},
           {"summary", "plain"},
           {"due", "2026-02-01"},
           {"dtstart", nullptr},
           {"status", "NEEDS-ACTION"},
           {"created", "2023-11-14T22:13:20+00:00"},
           {"sort", "1"},
           {"order", "1e+21"},
           {"original", nullptr}},
  });
  ASSERT_EQ(read["todos"].size(), want.size()) << output;
  for (size_t i = 0; i < want.size(); ++i) {
    for (const auto& [key, value] : want[i].items()) {
      EXPECT_EQ(read["todos"][i][key], value) << "to-do " << i << ", " << key;
    }
  }
}

// --- Reading -------------------------------------------------------------------------------

constexpr const char* kCustomEastern =
    "BEGIN:VTIMEZONE\r\nTZID:Custom/Eastern\r\n"
    "BEGIN:STANDARD\r\nDTSTART:19701101T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU\r\n"
    "TZOFFSETFROM:-0400\r\nTZOFFSETTO:-0500\r\nEND:STANDARD\r\n"
    "BEGIN:DAYLIGHT\r\nDTSTART:19700308T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU\r\n"
    "TZOFFSETFROM:-0500\r\nTZOFFSETTO:-0400\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";

// An update must leave alone what the task does not hold. The test takes one to-do written by
// another program through two updates, the second one starting from the output of the first. The
// updater gets the old and the new task and acts on their difference, so the old one has to
// describe the to-do as it was last known.
TEST(ICalUpdate, ChangesOnlyWhatChangedAndKeepsWhatOtherAppsWrote) {
  const std::string foreign =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other//EN\r\n"
      "BEGIN:VTODO\r\nUID:other-1\r\nDTSTAMP:20261201T080000Z\r\nSUMMARY:写周报\r\n"
      "DTSTART;VALUE=DATE:20261210\r\nDUE;VALUE=DATE:20261211\r\nDESCRIPTION:给团队\r\n"
      "PRIORITY:1\r\nCATEGORIES:工作,每周\r\nX-OTHER-FLAG:keep me\r\nSEQUENCE:4\r\n"
      "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:提醒\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"
      "END:VTODO\r\nEND:VCALENDAR\r\n";
  // Agrees with the file in title, day and open state. The order index 2 has no counterpart in the
  // file and so shows later whether it gets written.
  const Json before = task("other-1", "写周报", day_number(2026, 12, 11), false, 1765000000000, 2,
                           day_number(2026, 12, 11));
  // With equal tasks the input must come back byte for byte, without a new stamp or a raised
  // SEQUENCE; otherwise a sync would see a change where there is none.
  ASSERT_EQ(*update_vtodo(foreign, before, before, 1765900000000), foreign) << "nothing differs";

  Json after = before;
  after["title"] = "写月报";
  after["completed"] = true;
  // The new day, December 9, lies before the file's DTSTART of December 10. A start after the due
  // day makes no valid to-do, which is why DTSTART is expected to be gone below.
  after["date"] = after["originalDate"] = day_number(2026, 12, 9);  // before the start
  auto updated = update_vtodo(foreign, before, after, 1765900000000);
  ASSERT_TRUE(updated.ok()) << updated.error();
  // libical writes a list of categories as one property per value, which means the same.
  for (const char* kept : {"DESCRIPTION:给团队", "PRIORITY:1", "CATEGORIES:工作", "CATEGORIES:每周",
                           "X-OTHER-FLAG:keep me", "BEGIN:VALARM", "TRIGGER:-PT15M",
                           "SEQUENCE:5", "SUMMARY:写月报", "STATUS:COMPLETED", "PERCENT-COMPLETE:100",
                           "DUE;VALUE=DATE:20261209"}) {
    // Found as part of the text, not as whole lines. SEQUENCE goes from 4 to 5, the mark by which
    // other programs tell a newer version.
    EXPECT_NE(updated->find(kept), std::string::npos) << kept << " in\n" << *updated;
  }
  // The order index is the same in both tasks, yet the file had none, so a real change also adds
  // it.
  EXPECT_NE(updated->find("X-LUMARO-ORDER:2"), std::string::npos) << "the place comes along";
  for (const char* gone : {"SUMMARY:写周报", "DTSTART", "20261211"}) {
    // "20261211" is the old due day; looking for the bare digits finds it in whatever property it
    // might have stayed.
    EXPECT_EQ(updated->find(gone), std::string::npos) << gone << " in\n" << *updated;
  }
  auto read = read_icalendar(*updated);
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_EQ(read->tasks.size(), 1u);
  EXPECT_EQ(read->tasks[0].title, "写月报");
  EXPECT_TRUE(read->tasks[0].completed);

  // Reopened and moved to no day: the completion marks and the day go.
  Json reopened = after;
  reopened["completed"] = false;
  reopened["date"] = reopened["originalDate"] = nullptr;
  reopened["orderIndex"] = 5;
  // The previous result and the task that produced it are the starting point now, as in a second
  // sync.
  auto again = update_vtodo(*updated, after, reopened, 1765900000000);
  ASSERT_TRUE(again.ok()) << again.error();
  for (const char* gone : {"COMPLETED", "PERCENT-COMPLETE", "DUE"}) {
    // The line break in front ties the search to the start of a line. Without it, a name would
    // also be found inside another line, as COMPLETED is in STATUS:COMPLETED.
    EXPECT_EQ(again->find(std::string("\n") + gone), std::string::npos) << gone << " in\n" << *again;
  }
  EXPECT_NE(again->find("STATUS:NEEDS-ACTION"), std::string::npos);
  EXPECT_NE(again->find("X-LUMARO-ORDER:5"), std::string::npos);
  // The two tasks differ, so there is something to write, but their id matches no UID in the
  // calendar. The updater must report this and not add a to-do.
  EXPECT_FALSE(update_vtodo(foreign, task("nobody", "x", nullptr, false, 1, 1, nullptr),
                            task("nobody", "y", nullptr, false, 1, 1, nullptr), 1)
                   .ok())
      << "a calendar without the task's to-do is refused";
}

// libical reads an empty value, which the format allows, as an error mark it would write back in
// the property's place; this reader, as others, could not read that.
TEST(ICalUpdate, AnEmptyValueDoesNotGoBackAsAnError) {
  const std::string text = calendar(
      "BEGIN:VTODO\r\nUID:e\r\nSUMMARY:一\r\nLOCATION:\r\nDTSTART;VALUE=DATE:20261214\r\n"
      "RRULE:FREQ=WEEKLY\r\nEND:VTODO\r\nBEGIN:VTODO\r\nUID:e\r\nSUMMARY:一\r\n"
      "RECURRENCE-ID;VALUE=DATE:20261221\r\nDESCRIPTION:\r\nEND:VTODO\r\n");
  const auto read = read_icalendar(text);
  ASSERT_TRUE(read.ok()) << read.error();
  Json before = task("e", "一", read->tasks.at(0).date.value(), false, 1, 1, nullptr);
  before["rule"] = "FREQ=WEEKLY";
  auto updated = update_vtodo(text, before, with(before, "title", "二"), 1765900000000);
  ASSERT_TRUE(updated.ok()) << updated.error();
  EXPECT_EQ(updated->find("X-LIC-ERROR"), std::string::npos) << *updated;
  const auto back = read_icalendar(*updated);
  ASSERT_TRUE(back.ok()) << back.error() << "\n" << *updated;
  EXPECT_EQ(back->tasks.at(0).title, "二");
}

// A task holds a day, while a file may hold an instant, so the reader has to convert to local time
// before it takes the day. The same value is tried from zones on both sides of UTC. Where the file
// gives no usable zone, the wall-clock time is taken as local.
TEST(ICalRead, DateTimesFallOnTheirLocalDay) {
  // "CST-8" is eight hours east of UTC, "PST8" eight hours west, neither with summer time.
  struct {
    const char* name;
    const char* tz;
    // The property lines without a final CRLF, which the loop adds. First case: 18:00 at -05:00 is
    // 23:00 UTC and 07:00 the next day in "CST-8"; in "PST8" it is 15:00 the same day. Summer
    // case: 11:59 at -04:00 is 23:59 in "CST-8", but with the winter offset it would be 00:59 on
    // the next day, so a reader that ignores the DAYLIGHT part fails.
    std::string lines;
    std::optional<int64_t> day;
  } cases[] = {
      {"TZID of the file's VTIMEZONE, east", "CST-8", "DUE;TZID=Custom/Eastern:20250110T180000",
       day_number(2025, 1, 11)},
      {"TZID of the file's VTIMEZONE, west", "PST8", "DUE;TZID=Custom/Eastern:20250110T180000",
       day_number(2025, 1, 10)},
      {"the VTIMEZONE's summer time counts", "CST-8", "DUE;TZID=Custom/Eastern:20250710T115900",
       day_number(2025, 7, 10)},
      {"TZID of a known zone without VTIMEZONE", "CST-8",
       "DUE;TZID=America/New_York:20250710T150000", day_number(2025, 7, 11)},
      {"UTC, east", "CST-8", "DUE:20250110T230000Z", day_number(2025, 1, 11)},
      {"UTC, west", "PST8", "DUE:20250111T030000Z", day_number(2025, 1, 10)},
      {"floating time is local already", "CST-8", "DUE:20250110T230000", day_number(2025, 1, 10)},
      {"unknown TZID is read as local", "CST-8", "DUE;TZID=Nowhere/Zone:20250110T230000",
       day_number(2025, 1, 10)},
      {"TZID that is a path is read as local", "CST-8",
       "DUE;TZID=../../../../etc/passwd:20250110T230000", day_number(2025, 1, 10)},
      {"DATE", "PST8", "DUE;VALUE=DATE:20250110", day_number(2025, 1, 10)},
      {"DTSTART only", "PST8", "DTSTART;VALUE=DATE:20250305", day_number(2025, 3, 5)},
      {"DTSTART only, UTC", "CST-8", "DTSTART:20250304T200000Z", day_number(2025, 3, 5)},
      {"DUE before DTSTART", "PST8", "DTSTART;VALUE=DATE:20250301\r\nDUE;VALUE=DATE:20250305",
       day_number(2025, 3, 5)},
      {"neither: undecided", "PST8", "DESCRIPTION:no day", std::nullopt},
  };
  for (const auto& c : cases) {
    // Belongs inside the loop, before the reader is called: the zone must be the case's own, and
    // its scope ends with the round.
    ScopedTimeZone zone(c.tz);
    // The zone definition is included in all cases, also those that do not refer to it, which must
    // not change their result.
    const auto read = read_icalendar(calendar(std::string(kCustomEastern) +
                                              "BEGIN:VTODO\r\nUID:x\r\nSUMMARY:t\r\n" + c.lines +
                                              "\r\nEND:VTODO\r\n"));
    ASSERT_TRUE(read.ok()) << c.name << ": " << read.error();
    ASSERT_EQ(read->tasks.size(), 1u) << c.name;
    EXPECT_EQ(read->tasks[0].date, c.day) << c.name;
    EXPECT_EQ(read->skipped_other, 0) << c.name << ": a VTIMEZONE is not skipped content";
  }
}

// A task with only id and title set; the other fields keep their defaults and so mean "not in the
// file" when compared.
ImportedTask titled(std::string id, std::string title) {
  ImportedTask t;
  t.id = std::move(id);
  t.title = std::move(title);
  return t;
}

// Covers the many forms in which other programs say the same thing: three ways to mark a to-do
// done, two fold characters, names in any case, components to skip. Each case gives the tasks
// expected and the four counts, so a to-do that is dropped must also be counted where it belongs.
TEST(ICalRead, TakesWhatOtherTaskAppsWrite) {
  // A CREATED time without a zone is read as local, so the zone is fixed to make its milliseconds
  // predictable.
  ScopedTimeZone zone("UTC0");
  const std::string hundred = repeat("春眠不觉晓，处处闻啼鸟,夜来风雨声;花落知多少！\n", 4);
  // Folded at 75 octets as a byte-counting writer does, splitting characters, with escapes.
  std::string folded_summary = "SUMMARY:";
  // Walks over bytes, which works because the bytes of a multi-byte UTF-8 character are 0x80 or
  // higher and cannot be taken for a comma, semicolon or newline. The text has no backslash, so
  // that escape is not needed.
  for (char c : hundred) {
    if (c == ',' || c == ';') folded_summary += '\\';
    folded_summary += c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  std::string folded;
  // Pieces of 74 bytes plus the leading blank make 75. The cuts ignore character borders on
  // purpose: unfolding has to join the bytes before they are checked or decoded.
  for (size_t at = 0; at < folded_summary.size(); at += 74) {
    folded += (at == 0 ? "" : " ") + folded_summary.substr(at, 74) + "\r\n";
  }
  std::string hundred_title = hundred;
  // The expected title: newlines become spaces, and the one at the very end is trimmed away.
  for (char& c : hundred_title) c = c == '\n' ? ' ' : c;
  hundred_title.pop_back();  // the last newline, trimmed

  // The counts have defaults and follow the tasks in the order events, other, invalid, recurring.
  // As they are set by position, a case that expects only recurring = 1 has to spell out three
  // zeros first.
  struct Case {
    const char* name;
    std::string body;
    std::vector<ImportedTask> tasks;
    int events = 0, other = 0, invalid = 0, recurring = 0;
  };
  // Takes its task by value and returns the changed copy, so these helpers can be nested in the
  // table. The one for the day works the same way.
  auto done = [](ImportedTask t) {
    t.completed = true;
    return t;
  };
  auto on = [](ImportedTask t, int64_t day) {
    t.date = day;
    return t;
  };
  ImportedTask full = titled("full", "全部");
  full.date = day_number(2025, 1, 10);
  full.created_at_ms = int64_t{1736467200} * 1000 + 0;  // 2025-01-10T00:00:00Z
  full.order_index = 2.5;
  full.original_date = day_number(2025, 1, 8);
  full.sort_order = 3;
  // The id stays unset, not empty: a to-do without UID is accepted and left to get an id
  // elsewhere.
  ImportedTask no_id;
  no_id.title = "无 UID";
  const std::string uid255(255, 'u');

  // In the mixed case, 2 events and 4 others are expected: journal, free/busy, X-THING and
  // VUNKNOWN. The alarms inside an event and a to-do are not counted. The unreadable dates in the
  // two unknown components do no harm there, while the same kind of value in an event or a to-do
  // makes the reader refuse the file.
  const Case cases[] = {
      {"every field",
       "BEGIN:VTODO\r\nUID:full\r\nSUMMARY:全部\r\nDUE;VALUE=DATE:20250110\r\nCREATED:"
       "20250110T000000Z\r\n"
       "X-LUMARO-ORDER:2.5\r\nX-LUMARO-ORIGINAL-DATE:20250108\r\nX-APPLE-SORT-ORDER:3\r\nEND:"
       "VTODO\r\n",
       {full}},
      {"completed by a COMPLETED time",
       "BEGIN:VTODO\r\nUID:a\r\nSUMMARY:a\r\nCOMPLETED:20250101T100000Z\r\nEND:VTODO\r\n",
       {done(titled("a", "a"))}},
      {"completed by STATUS",
       "BEGIN:VTODO\r\nUID:a\r\nSUMMARY:a\r\nSTATUS:COMPLETED\r\nEND:VTODO\r\n",
       {done(titled("a", "a"))}},
      {"completed by PERCENT-COMPLETE 100",
       "BEGIN:VTODO\r\nUID:a\r\nSUMMARY:a\r\nSTATUS:IN-PROCESS\r\nPERCENT-COMPLETE:100\r\nEND:"
       "VTODO\r\n",
       {done(titled("a", "a"))}},
      {"open: needs action, half done",
       "BEGIN:VTODO\r\nUID:a\r\nSUMMARY:a\r\nSTATUS:NEEDS-ACTION\r\nPERCENT-COMPLETE:50\r\nEND:"
       "VTODO\r\n",
       {titled("a", "a")}},
      {"folded 100-character Chinese title, characters split at folds",
       "BEGIN:VTODO\r\nUID:long\r\n" + folded + "END:VTODO\r\n",
       {titled("long", hundred_title)}},
      {"folded with a tab",
       "BEGIN:VTODO\r\nUID:tab\r\nSUMMARY:第一\r\n\t部分\\, 第二部分\r\nEND:VTODO\r\n",
       {titled("tab", "第一部分, 第二部分")}},
      {"recurring: one series, its changed occurrence part of it",
       "BEGIN:VTODO\r\nUID:r\r\nSUMMARY:每周\r\nDTSTART;VALUE=DATE:20250106\r\nRRULE:FREQ="
       "WEEKLY\r\n"
       "END:VTODO\r\nBEGIN:VTODO\r\nUID:r\r\nRECURRENCE-ID;VALUE=DATE:20250113\r\nSUMMARY:"
       "改过的\r\n"
       "DTSTART;VALUE=DATE:20250114\r\nEND:VTODO\r\n",
       {on(titled("r", "每周"), day_number(2025, 1, 6))},
       0,
       0,
       0,
       1},
      // It is kept apart as an override (see ICalRecurring): as a task it would double the series.
      {"a changed occurrence without its series is no task",
       "BEGIN:VTODO\r\nUID:r\r\nRECURRENCE-ID;VALUE=DATE:20250113\r\nSUMMARY:改过的\r\nEND:"
       "VTODO\r\n",
       {}},
      {"events, journals, free/busy and unknown components mixed in, errors inside those not read",
       "BEGIN:VEVENT\r\nUID:e1\r\nSUMMARY:会议\r\nDTSTART:20250101T100000Z\r\nEND:VEVENT\r\n"
       "BEGIN:VTODO\r\nUID:t1\r\nSUMMARY:一\r\nEND:VTODO\r\n"
       "BEGIN:VJOURNAL\r\nUID:j\r\nSUMMARY:日记\r\nEND:VJOURNAL\r\n"
       "BEGIN:VEVENT\r\nUID:e2\r\nSUMMARY:午饭\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-"
       "PT5M\r\n"
       "DESCRIPTION:x\r\nEND:VALARM\r\nEND:VEVENT\r\n"
       "BEGIN:VFREEBUSY\r\nUID:f\r\nEND:VFREEBUSY\r\n"
       "BEGIN:X-THING\r\nX-A:b\r\nDTSTART:whenever\r\nEND:X-THING\r\n"
       "BEGIN:VUNKNOWN\r\nSUMMARY:x\r\nDUE:garbage\r\nEND:VUNKNOWN\r\n"
       "BEGIN:VTODO\r\nUID:t2\r\nSUMMARY:二\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT5M\r\n"
       "DESCRIPTION:x\r\nEND:VALARM\r\nEND:VTODO\r\n",
       {titled("t1", "一"), titled("t2", "二")},
       2,
       4},
      {"no UID: no id", "BEGIN:VTODO\r\nSUMMARY:无 UID\r\nEND:VTODO\r\n", {no_id}},
      {"UID of 255 bytes is kept, of 256 not",
       "BEGIN:VTODO\r\nUID:" + uid255 +
           "\r\nSUMMARY:a\r\nEND:VTODO\r\n"
           "BEGIN:VTODO\r\nUID:" +
           uid255 + "v\r\nSUMMARY:b\r\nEND:VTODO\r\n",
       {titled(uid255, "a")},
       0,
       0,
       1},
      {"no title, empty title, blank title",
       "BEGIN:VTODO\r\nUID:a\r\nEND:VTODO\r\nBEGIN:VTODO\r\nUID:b\r\nSUMMARY:\r\nEND:VTODO\r\n"
       "BEGIN:VTODO\r\nUID:c\r\nSUMMARY:\\n \\n\r\nEND:VTODO\r\n",
       {},
       0,
       0,
       3},
      {"a day that does not exist, a day before the year 1000",
       "BEGIN:VTODO\r\nUID:a\r\nSUMMARY:a\r\nDUE;VALUE=DATE:20250230\r\nEND:VTODO\r\n"
       "BEGIN:VTODO\r\nUID:b\r\nSUMMARY:b\r\nDUE;VALUE=DATE:09991231\r\nEND:VTODO\r\n",
       {},
       0,
       0,
       2},
      {"extension values that are not numbers or days",
       "BEGIN:VTODO\r\nUID:a\r\nSUMMARY:a\r\nX-LUMARO-ORDER:nan\r\nX-APPLE-SORT-ORDER:first\r\n"
       "X-LUMARO-ORIGINAL-DATE:2025-01-08\r\nEND:VTODO\r\n"
       "BEGIN:VTODO\r\nUID:b\r\nSUMMARY:b\r\nX-LUMARO-ORDER:inf\r\nX-LUMARO-ORIGINAL-DATE:"
       "20250230\r\n"
       "END:VTODO\r\n",
       {titled("a", "a"), titled("b", "b")}},
      {"lower-case names, a DATE-typed original date",
       "begin:vtodo\r\nuid:a\r\nsummary:a\r\nx-lumaro-order:-7.25\r\n"
       "X-Lumaro-Original-Date;VALUE=DATE:20250108\r\nend:Vtodo\r\n",
       {[&] {
         // The function is called on the spot to build a task with fields that the small helpers
         // do not set.
         ImportedTask t = titled("a", "a");
         t.order_index = -7.25;
         t.original_date = day_number(2025, 1, 8);
         return t;
       }()}},
      {"unknown properties and empty values are ignored",
       "BEGIN:VTODO\r\nUID:a\r\nSUMMARY:a\r\nFOO:bar\r\nDESCRIPTION:\r\nLOCATION:\r\n"
       "X-UNKNOWN;X-P=1:v\r\nEND:VTODO\r\n",
       {titled("a", "a")}},
      {"CREATED in a zone and floating",
       std::string(kCustomEastern) +
           "BEGIN:VTODO\r\nUID:a\r\nSUMMARY:a\r\nCREATED;TZID=Custom/Eastern:20250110T190000\r\n"
           "END:VTODO\r\nBEGIN:VTODO\r\nUID:b\r\nSUMMARY:b\r\nCREATED:20250110T120000\r\nEND:"
           "VTODO\r\n",
       {[] {
          // 19:00 at -05:00 is midnight UTC of the next day.
          ImportedTask t = titled("a", "a");
          t.created_at_ms = int64_t{1736553600} * 1000;  // 2025-01-11T00:00:00Z
          return t;
        }(),
        [] {
          ImportedTask t = titled("b", "b");
          t.created_at_ms = int64_t{1736510400} * 1000;  // 2025-01-10T12:00:00 in UTC0
          return t;
        }()}},
  };
  for (const auto& c : cases) {
    const auto read = read_icalendar(calendar(c.body));
    ASSERT_TRUE(read.ok()) << c.name << ": " << read.error();
    ASSERT_EQ(read->tasks.size(), c.tasks.size()) << c.name;
    for (size_t i = 0; i < c.tasks.size(); ++i) {
      // The index is part of the message because several cases hold more than one to-do.
      expect_same_task(read->tasks[i], c.tasks[i],
                       std::string(c.name) + ", task " + std::to_string(i));
    }
    EXPECT_EQ(read->skipped_events, c.events) << c.name;
    EXPECT_EQ(read->skipped_other, c.other) << c.name;
    EXPECT_EQ(read->skipped_invalid, c.invalid) << c.name;
    EXPECT_EQ(read->recurring, c.recurring) << c.name;
  }
}

// Joins two calendars in one input with what real files mix: a byte order mark, one part with LF
// only, an empty line between the two, and a last line without a line end. Both tasks must come
// out, in the order of the calendars.
TEST(ICalRead, AcceptsLfLineEndsAByteOrderMarkAndSeveralCalendars) {
  const std::string one =
      "BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VTODO\nUID:a\nSUMMARY:一\nEND:VTODO\nEND:VCALENDAR\n";
  const std::string two =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VTODO\r\nUID:b\r\nSUMMARY:二\r\nEND:VTODO\r\nEND:"
      "VCALENDAR";
  const auto read = read_icalendar("\xef\xbb\xbf" + one + "\r\n" + two);
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_EQ(read->tasks.size(), 2u);
  EXPECT_EQ(read->tasks[0].title, "一");
  EXPECT_EQ(read->tasks[1].title, "二");
}

// Every to-do the reader takes can be written back: an imported plan exports, and a to-do
// synced down goes up again. The reader leaves out (as invalid) what a task cannot hold: a UID
// with a control character, and forgets a CREATED time outside the task's years.
TEST(ICalRead, WhatItTakesCanBeWrittenBack) {
  ScopedTimeZone zone("UTC-13");  // a floating CREATED at the first moment lies before it in UTC
  // The UID holds an escaped line break, which becomes a real one once decoded; the writer refuses
  // such an id. The other to-do was made at midnight on 1000-01-01 thirteen hours east of UTC,
  // which is 11:00 on the last day of 999 in UTC.
  const auto read = read_icalendar(calendar(
      "BEGIN:VTODO\r\nUID:line\\nbreak\r\nSUMMARY:换行\r\nEND:VTODO\r\n"
      "BEGIN:VTODO\r\nUID:early\r\nSUMMARY:最早\r\nCREATED:10000101T000000\r\nEND:VTODO\r\n"));
  ASSERT_TRUE(read.ok()) << read.error();
  Json tasks = Json::array();
  for (const ImportedTask& t : read->tasks) {
    tasks.push_back(task(t.id.value_or("new"), t.title, t.date ? Json(*t.date) : Json(nullptr),
                         t.completed, t.created_at_ms.value_or(0), t.order_index.value_or(1),
                         t.original_date ? Json(*t.original_date) : Json(nullptr)));
  }
  const auto written = write_icalendar(tasks, 0);
  EXPECT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(read->skipped_invalid, 1) << "the UID with a line break";
  ASSERT_EQ(read->tasks.size(), 1u);
  EXPECT_EQ(read->tasks[0].id, "early");
  // The time alone is given up, not the to-do: a missing CREATED is acceptable, while a task that
  // cannot be written back is not.
  EXPECT_FALSE(read->tasks[0].created_at_ms) << "before the year 1000 in UTC";
}

TEST(ICalRead, RefusesHostileInputSayingWhatAndWhere) {
  const std::string head = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";  // lines 1 and 2
  const std::string todo = "BEGIN:VTODO\r\nUID:a\r\n";            // lines 3 and 4
  const std::string tail = "SUMMARY:a\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";
  std::string nested = head;
  for (int i = 0; i < kMaxIcsDepth; ++i) nested += "BEGIN:X-LEVEL\r\n";
  // Literals that contain NUL bytes carry an explicit length, since they would otherwise end at
  // the first NUL. The long property name has 65535 bytes before "-A:bc" and so passes the limit
  // of 65536 by a few. One byte over 8 MB is reported as 9 MB: the size is rounded up, so the
  // message does not call 8 MB too much for 8 MB.
  struct {
    const char* name;
    std::string text;
    const char* error;
  } cases[] = {
      {"PNG bytes", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
       "第 1 行：含有无效的 UTF-8 字节，这不是文本文件。"},
      {"NUL on line 3", head + std::string("SUMMARY:a\0b\r\n", 13) + tail,
       "第 3 行：含有空字符，这不是文本文件。"},
      {"Latin-1 on a folded line", head + todo + "SUMMARY:caf\r\n \xe9\r\n" + tail,
       "第 6 行：含有无效的 UTF-8 字节"},
      {"a 1 MB line", head + todo + "DESCRIPTION:" + std::string(1 << 20, 'x') + "\r\n" + tail,
       "第 5 行太长（超过 65536 字节）。"},
      {"a line just over the cap",
       head + todo + std::string(kMaxIcsLineBytes - 1, 'X') + "-A:bc\r\n" + tail, "第 5 行太长"},
      {"a VTODO that never ends", head + todo + "SUMMARY:a\r\nEND:VCALENDAR\r\n",
       "第 3 行：BEGIN:VTODO 没有对应的 END（第 6 行已是 END:VCALENDAR）。"},
      {"the file ends inside a VTODO", head + todo + "SUMMARY:a\r\n",
       "第 3 行：BEGIN:VTODO 没有对应的 END。"},
      {"no END:VCALENDAR", head, "第 1 行：BEGIN:VCALENDAR 没有对应的 END。"},
      {"END of another component", head + todo + "END:VEVENT\r\n" + tail,
       "第 5 行：END:VEVENT 没有对应的 BEGIN:VEVENT。"},
      {"an alarm left open", head + todo + "BEGIN:VALARM\r\nEND:VTODO\r\nEND:VCALENDAR\r\n",
       "第 5 行：BEGIN:VALARM 没有对应的 END（第 6 行已是 END:VTODO）。"},
      {"plain text", "hello\nworld\n", "不是日历文件：第 1 行应为 BEGIN:VCALENDAR。"},
      {"a VTODO without a calendar", "\r\n\r\nBEGIN:VTODO\r\nSUMMARY:a\r\nEND:VTODO\r\n",
       "不是日历文件：第 3 行应为 BEGIN:VCALENDAR。"},
      {"empty", "", "不是日历文件：文件是空的。"},
      {"only blank lines", "\r\n  \r\n\t\r\n", "不是日历文件：文件是空的。"},
      {"content after the calendar", head + todo + tail + "SUMMARY:stray\r\n",
       "第 8 行：日历在 END:VCALENDAR 处已经结束"},
      {"a line without a colon", head + todo + "SUMMARY\r\n" + tail, "第 5 行：缺少冒号"},
      {"a broken property name", head + todo + "SUM MARY:a\r\n" + tail, "第 5 行：属性名无效"},
      {"no property name", head + todo + ":a\r\n" + tail, "第 5 行：缺少属性名"},
      {"BEGIN without a name", head + "BEGIN:\r\n" + tail, "第 3 行：BEGIN 后面应为组件名"},
      {"nested too deep", nested, "第 12 行：组件嵌套太深（超过 10 层）。"},
      {"a value libical cannot read", head + todo + "DUE:garbage\r\n" + tail,
       "第 5 行：DUE 的值无法识别（DUE:garbage）。"},
      {"a value libical cannot read, folded",
       head + todo + "SUMMARY:a\r\nDTSTART:2025\r\n 01xx\r\n" + tail,
       "第 6 行：DTSTART 的值无法识别（DTSTART:202501xx）。"},
      {"a broken parameter", head + todo + "DUE;=x:20250101\r\n" + tail, "第 5 行：DUE 的参数无效"},
      {"a value type the property cannot have", head + todo + "DUE;VALUE=TEXT:abc\r\n" + tail,
       "第 5 行：DUE 的参数无效"},
      {"an unreadable value in an event",
       head + "BEGIN:VEVENT\r\nDTSTART:soon\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
       "第 4 行：DTSTART 的值无法识别"},
      {"over the size cap", std::string(kMaxIcsBytes + 1, ' '),
       "文件太大（9 MB），日历文件最多可以读取 8 MB。"},
  };
  for (const auto& c : cases) {
    const auto read = read_icalendar(c.text);
    ASSERT_FALSE(read.ok()) << c.name;
    // The expected text may be just the start of the message, where the rest adds nothing to the
    // case.
    EXPECT_NE(read.error().find(c.error), std::string::npos) << c.name << ": " << read.error();
  }
}

// The counterpart of the case one byte over the cap: the limit itself is still allowed.
TEST(ICalRead, ReadsAFileOfExactlyTheSizeCap) {
  std::string text =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VTODO\r\nUID:a\r\nSUMMARY:a\r\nEND:VTODO\r\n";
  const std::string end = "END:VCALENDAR\r\n";
  // Fills up with empty lines before END:VCALENDAR, as these add bytes without adding content. The
  // room for the end line is subtracted first, and the check below proves the sum.
  text.append(kMaxIcsBytes - text.size() - end.size(), '\n');
  text += end;
  ASSERT_EQ(text.size(), kMaxIcsBytes);
  const auto read = read_icalendar(text);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->tasks.size(), 1u);
}

// Cuts a valid file at each byte, so cuts fall inside names, escapes, folds and characters. A
// partial file must be refused and not read as fewer tasks, because a broken download would
// otherwise look like deleted to-dos.
TEST(ICalRead, EveryTruncatedFileIsReadOrRefusedCleanly) {
  const auto text = write_icalendar(
      Json::array({task("a", "写周报，第一周；完成", 20000, true, 1734250000123, 2.5, 19999),
                   task("b", repeat("长标题", 30), nullptr, false, 0, 1, nullptr)}),
      1734250000000);
  ASSERT_TRUE(text.ok()) << text.error();
  const auto whole = read_icalendar(*text);
  ASSERT_TRUE(whole.ok()) << whole.error();
  // The end of the closing line without its CRLF. From here on the file counts as whole, so a cut
  // before or between the two line-end bytes is still readable.
  const size_t complete = text->rfind("END:VCALENDAR") + std::strlen("END:VCALENDAR");
  for (size_t size = 0; size < text->size(); ++size) {
    // Views into the same text, which avoids a copy for each length. The view has no NUL at its
    // end, so the reader must go by the size.
    const auto read = read_icalendar(std::string_view(*text).substr(0, size));
    if (size >= complete) {
      ASSERT_TRUE(read.ok()) << size << ": " << read.error();
      EXPECT_EQ(read->tasks.size(), 2u) << size;
    } else {
      ASSERT_FALSE(read.ok()) << "a file cut at byte " << size << " was read";
      EXPECT_FALSE(read.error().empty()) << size;
    }
  }
}

// --- Recurring to-dos ----------------------------------------------------------------------

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Asks for the name only, with or without parameters and whatever the value, an empty one
// included.
bool has_property(const std::vector<std::string>& lines, const std::string& name) {
  return value_of(lines, name).has_value();
}

std::string read_fixture(const std::string& name) {
  // Opened as binary so that line ends arrive as stored. A missing file is reported by name, and
  // the empty text returned then fails in the test that asked for it.
  std::ifstream in(std::string(LUMARO_SOURCE_DIR) + "/tests/fixtures/recurring/" + name,
                   std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The content lines of the to-do with `uid` and, when given, that RECURRENCE-ID line.
std::vector<std::string> component_lines(const std::string& text, const std::string& uid,
                                         const std::string& recurrence_id = "") {
  // Series and changed occurrences share one UID, so the UID alone does not pick a to-do. Without
  // a RECURRENCE-ID asked for, only a to-do that has none matches, which is the series itself. The
  // id is compared without parameters, so "20270101" finds "RECURRENCE-ID;VALUE=DATE:20270101". No
  // match gives an empty list.
  for (const auto& todo : todo_lines(text)) {
    if (!has_line(todo, "UID:" + uid)) continue;
    const auto id = value_of(todo, "RECURRENCE-ID");
    if (recurrence_id.empty() ? !id : id == recurrence_id) return todo;
  }
  return {};
}

// 2027-01-04 is a Monday.
TEST(ICalRecurring, EachShapeIsWrittenAsOtherAppsReadItAndReadsBack) {
  // An open task on a Monday, the common start of all shapes. Each shape replaces the id first, so
  // that the seven to-dos in one file have different UIDs.
  const Json base = task("t", "周会", day_number(2027, 1, 4), false, 1798000000000, 1, nullptr);
  struct Shape {
    const char* name;
    Json task;
    std::vector<std::string> lines;    // in the to-do
    std::vector<std::string> absent;   // property names not in it
    std::optional<int64_t> read_date;  // the day it reads back on
  };
  // The order matters, since later checks pick the carried series and the completed occurrence by
  // index. A to-do with a rule gets DTSTART and DUE on the same day. An occurrence that was
  // completed on its own has neither rule nor start and points to its series instead.
  const std::vector<Shape> shapes = {
      {"WeeklyWithCount",
       with(with(base, "id", "weekly"), "rule", "FREQ=WEEKLY;BYDAY=MO,WE;COUNT=5"),
       {"DTSTART;VALUE=DATE:20270104", "DUE;VALUE=DATE:20270104",
        "RRULE:FREQ=WEEKLY;BYDAY=MO,WE;COUNT=5", "STATUS:NEEDS-ACTION"},
       {"COMPLETED", "X-LUMARO-SERIES", "X-LUMARO-ORIGINAL-DATE"},
       day_number(2027, 1, 4)},
      {"MonthlyNthWeekday",
       with(with(with(base, "id", "monthly"), "rule", "FREQ=MONTHLY;BYDAY=2TU"), "date",
            day_number(2027, 1, 12)),
       {"DTSTART;VALUE=DATE:20270112", "DUE;VALUE=DATE:20270112", "RRULE:FREQ=MONTHLY;BYDAY=2TU"},
       {"COMPLETED"},
       day_number(2027, 1, 12)},
      {"WithUntil", with(with(base, "id", "until"), "rule", "FREQ=DAILY;UNTIL=20270131"),
       {"DTSTART;VALUE=DATE:20270104", "RRULE:FREQ=DAILY;UNTIL=20270131"},
       {"COMPLETED"},
       day_number(2027, 1, 4)},
      // libical would write these parts in its own order and drop INTERVAL=1.
      {"PartsInTheirOwnOrder",
       with(with(base, "id", "order"), "rule", "COUNT=4;INTERVAL=1;FREQ=WEEKLY;WKST=SU"),
       {"RRULE:COUNT=4;INTERVAL=1;FREQ=WEEKLY;WKST=SU"},
       {},
       day_number(2027, 1, 4)},
      // Carried over to today (the 20th), it is still written at its occurrence (the 18th).
      {"CarriedOver",
       with(with(with(with(base, "id", "carried"), "rule", "FREQ=WEEKLY;BYDAY=MO"), "date",
                 day_number(2027, 1, 20)),
            "originalDate", day_number(2027, 1, 18)),
       {"DTSTART;VALUE=DATE:20270118", "DUE;VALUE=DATE:20270118"},
       {"X-LUMARO-ORIGINAL-DATE", "COMPLETED"},
       day_number(2027, 1, 18)},
      {"CompletedOccurrence",
       with(with(with(base, "id", "done-1"), "completed", true), "seriesId", "weekly"),
       {"DUE;VALUE=DATE:20270104", "STATUS:COMPLETED", "X-LUMARO-SERIES:weekly"},
       {"RRULE", "DTSTART"},
       day_number(2027, 1, 4)},
      {"EndedSeries",
       with(with(with(with(base, "id", "ended"), "completed", true), "rule", "FREQ=WEEKLY;COUNT=1"),
            "date", day_number(2027, 1, 25)),
       {"DTSTART;VALUE=DATE:20270125", "DUE;VALUE=DATE:20270125", "RRULE:FREQ=WEEKLY;COUNT=1",
        "STATUS:COMPLETED"},
       {},
       day_number(2027, 1, 25)},
  };
  Json all = Json::array();
  for (const auto& shape : shapes) all.push_back(shape.task);
  ScopedTimeZone zone("UTC0");
  const auto text = write_icalendar(all, 1798000000000);
  ASSERT_TRUE(text.ok()) << text.error();
  const auto todos = todo_lines(*text);
  const auto read = read_icalendar(*text);
  ASSERT_TRUE(read.ok()) << read.error();
  // Both lists are read by index in the loop, so their sizes are settled first.
  ASSERT_EQ(todos.size(), shapes.size());
  ASSERT_EQ(read->tasks.size(), shapes.size());
  EXPECT_TRUE(read->overrides.empty());
  for (size_t i = 0; i < shapes.size(); ++i) {
    const Shape& shape = shapes[i];
    SCOPED_TRACE(shape.name);
    for (const auto& line : shape.lines) EXPECT_TRUE(has_line(todos[i], line)) << line;
    for (const auto& name : shape.absent) EXPECT_FALSE(has_property(todos[i], name)) << name;
    const ImportedTask& got = read->tasks[i];
    EXPECT_EQ(got.id, shape.task["id"].get<std::string>());
    EXPECT_EQ(got.date, shape.read_date);
    EXPECT_EQ(got.completed, shape.task["completed"].get<bool>());
    // The member may be absent, and `value` then gives a null Json, which is no string. The
    // expected rule is then nullopt, so a rule that appears from nowhere is caught.
    EXPECT_EQ(got.rule, shape.task.value("rule", Json()).is_string()
                            ? std::optional(shape.task["rule"].get<std::string>())
                            : std::nullopt);
    EXPECT_EQ(got.series_id, shape.task.value("seriesId", Json()).is_string()
                                 ? std::optional(shape.task["seriesId"].get<std::string>())
                                 : std::nullopt);
    EXPECT_EQ(got.original_date, std::nullopt) << "a series is never carried over in the file";
  }
  EXPECT_TRUE(has_property(todos[5], "COMPLETED")) << "a completed occurrence has its time";
  // Seven shapes, of which all but the completed occurrence have a rule.
  EXPECT_EQ(read->recurring, 6);

  // The same shape from write_vtodo, the one-task writer.
  const auto one = write_vtodo(shapes[4].task, 1798000000000);
  ASSERT_TRUE(one.ok()) << one.error();
  EXPECT_TRUE(has_line(todo_lines(*one).at(0), "DTSTART;VALUE=DATE:20270118"));
}

// The writer must not put a rule into a file that its own reader could not use. All three ways out
// are tried: the one-task writer, the list and an update. The message starts with the task's
// title, as someone exporting a long list has to find the one at fault.
TEST(ICalRecurring, ARuleLibicalCannotReadIsRefusedNamingTheTask) {
  const Json bad = with(task("t", "周会", day_number(2027, 1, 4), false, 1798000000000, 1, nullptr),
                        "rule", "FREQ=WEEKLY;BYDAY=XX");
  // A valid frequency in iCalendar, but more than once a day, and refused in the same words as the
  // broken weekday.
  const Json hourly = with(bad, "rule", "FREQ=HOURLY");
  for (const Json& t : {bad, hourly}) {
    SCOPED_TRACE(t["rule"].get<std::string>());
    const auto one = write_vtodo(t, 1);
    ASSERT_FALSE(one.ok());
    EXPECT_EQ(one.error().rfind("任务“周会”的重复规则无法识别：", 0), 0u) << one.error();
    // The first entry is the same task without the rule and is fine by itself. The export still
    // fails as a whole, so no file with a missing task is made.
    const auto all = write_icalendar(Json::array({with(t, "rule", nullptr), t}), 1);
    ASSERT_FALSE(all.ok());
    EXPECT_EQ(all.error().rfind("任务“周会”的重复规则无法识别：", 0), 0u) << all.error();
    const Json plain = with(t, "rule", nullptr);
    // The plain task has to be written successfully, so that the following refusal can only come
    // from the rule being added.
    const auto written = write_vtodo(plain, 1);
    ASSERT_TRUE(written.ok());
    const auto updated = update_vtodo(*written, plain, t, 2);
    ASSERT_FALSE(updated.ok());
    EXPECT_EQ(updated.error().rfind("任务“周会”的重复规则无法识别：", 0), 0u) << updated.error();
  }
}

// A series as a calendar app keeps it: a rule with parts Lumaro does not offer, written in an
// order libical would not, an EXDATE, and occurrences changed in RECURRENCE-ID to-dos.
// 2027-01-01 is a Friday; the first weekdays of the months are Jan 1, Feb 1, Mar 1, Apr 1.
const char* kForeignSeries =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Example Org//Calendar Client 11.2//EN\r\n"
    "BEGIN:VTODO\r\nUID:first-weekday\r\nDTSTAMP:20261220T080000Z\r\nSUMMARY:交房租\r\n"
    "DTSTART;VALUE=DATE:20270101\r\nDUE;VALUE=DATE:20270101\r\n"
    "RRULE:FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=1;WKST=SU;COUNT=6\r\n"
    "EXDATE;VALUE=DATE:20270601\r\nX-OTHER-FLAG:keep me\r\nSTATUS:NEEDS-ACTION\r\nSEQUENCE:3\r\n"
    "END:VTODO\r\n"
    "BEGIN:VTODO\r\nUID:first-weekday\r\nDTSTAMP:20270101T200000Z\r\n"
    "RECURRENCE-ID;VALUE=DATE:20270101\r\nSUMMARY:交房租\r\nDUE;VALUE=DATE:20270101\r\n"
    "STATUS:COMPLETED\r\nCOMPLETED:20270101T200000Z\r\nEND:VTODO\r\n"
    "BEGIN:VTODO\r\nUID:first-weekday\r\nDTSTAMP:20270102T080000Z\r\n"
    "RECURRENCE-ID;VALUE=DATE:20270201\r\nSUMMARY:交房租（多交一个月押金）\r\n"
    "DUE;VALUE=DATE:20270201\r\nSTATUS:NEEDS-ACTION\r\nEND:VTODO\r\n"
    "END:VCALENDAR\r\n";

// Follows a series through reading and updating. The file counts from the first occurrence, the
// task from the current one: January is done, so the file's COUNT=6 from January 1 reads as
// COUNT=5 at February 1. The updater must keep these two views apart and rewrite start and count
// only if the task's day or rule changed.
TEST(ICalRecurring, UpdatingASeriesKeepsItsOverridesExdatesAndRuleText) {
  ScopedTimeZone zone("UTC0");
  const auto read = read_icalendar(kForeignSeries);
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_EQ(read->tasks.size(), 1u) << "the overrides are part of the series";
  EXPECT_TRUE(read->overrides.empty());
  const ImportedTask& series = read->tasks[0];
  // The file's DTSTART is January 1; the override with STATUS:COMPLETED on that day moves the
  // series on to the next first weekday.
  EXPECT_EQ(series.date, day_number(2027, 2, 1)) << "January's occurrence is done";
  EXPECT_EQ(series.rule, "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=1;WKST=SU;COUNT=5");
  EXPECT_FALSE(series.completed);

  // The task as read: at February, five occurrences left.
  const Json before = with(task("first-weekday", "交房租", day_number(2027, 2, 1), false,
                                1798000000000, 1, nullptr),
                           "rule", "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=1;WKST=SU;COUNT=5");
  // Returns the lines of both changed occurrences, so they can be compared before and after in one
  // step.
  const auto overrides_of = [](const std::string& text) {
    return std::vector{component_lines(text, "first-weekday", "20270101"),
                       component_lines(text, "first-weekday", "20270201")};
  };
  const auto original_overrides = overrides_of(kForeignSeries);
  // Had the lookup found nothing, two empty lists would be equal later and the comparison would
  // prove nothing.
  ASSERT_FALSE(original_overrides[0].empty());
  ASSERT_FALSE(original_overrides[1].empty());

  // February's occurrence completed: the series moves to March with one occurrence fewer.
  const Json moved =
      with(with(before, "date", day_number(2027, 3, 1)), "rule",
           "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=1;WKST=SU;COUNT=4");
  const Json renamed = with(before, "title", "交房租和水电");
  struct Update {
    const char* name;
    Json after;
    std::vector<std::string> lines;
  };
  // In the first update the task says February 1 and COUNT=5, yet the file must keep January 1 and
  // COUNT=6, since only the title changed. In the second the day moves to March 1 and the count
  // from 5 to 4, and the file then takes both from the task. The other parts of the rule keep
  // their order.
  const std::vector<Update> updates = {
      {"UnrelatedChange", renamed,
       {"SUMMARY:交房租和水电", "DTSTART;VALUE=DATE:20270101", "DUE;VALUE=DATE:20270101",
        "RRULE:FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=1;WKST=SU;COUNT=6"}},
      {"MovedWithCountLowered", moved,
       {"SUMMARY:交房租", "DTSTART;VALUE=DATE:20270301", "DUE;VALUE=DATE:20270301",
        "RRULE:FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=1;WKST=SU;COUNT=4"}},
  };
  for (const auto& u : updates) {
    SCOPED_TRACE(u.name);
    const auto updated = update_vtodo(kForeignSeries, before, u.after, 1798500000000);
    ASSERT_TRUE(updated.ok()) << updated.error();
    const auto master = component_lines(*updated, "first-weekday");
    for (const auto& line : u.lines) EXPECT_TRUE(has_line(master, line)) << line << "\n" << *updated;
    // Lines the task knows nothing about have to survive both updates. SEQUENCE rises by one, from
    // 3 to 4.
    for (const char* kept : {"EXDATE;VALUE=DATE:20270601", "X-OTHER-FLAG:keep me",
                             "STATUS:NEEDS-ACTION", "SEQUENCE:4"}) {
      EXPECT_TRUE(has_line(master, kept)) << kept << "\n" << *updated;
    }
    EXPECT_FALSE(has_property(master, "COMPLETED")) << "the series is open";
    EXPECT_FALSE(has_property(master, "PERCENT-COMPLETE"));
    // Only the series itself is changed. The overrides stay line for line, even when the series
    // has moved past their days.
    EXPECT_EQ(overrides_of(*updated), original_overrides);
  }

  // Read back, the moved series stands at March with the COUNT written.
  const auto updated = update_vtodo(kForeignSeries, before, moved, 1798500000000);
  ASSERT_TRUE(updated.ok()) << updated.error();
  const auto again = read_icalendar(*updated);
  ASSERT_TRUE(again.ok()) << again.error();
  ASSERT_EQ(again->tasks.size(), 1u);
  EXPECT_EQ(again->tasks[0].date, day_number(2027, 3, 1));
  // Still 4: the overrides for January and February lie before the new start and must not be taken
  // off the count again.
  EXPECT_EQ(again->tasks[0].rule, "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=1;WKST=SU;COUNT=4");
  EXPECT_EQ(again->tasks[0].title, "交房租");
}

// Takes one to-do through the life of a rule: added, replaced, removed. Each update starts from
// the text and the task of the step before, so what another program wrote has to survive all
// three.
TEST(ICalRecurring, AddingChangingAndRemovingARule) {
  ScopedTimeZone zone("UTC0");
  // Another app's plain to-do that starts a week before it is due.
  const std::string plain = calendar(
      "BEGIN:VTODO\r\nUID:p\r\nDTSTAMP:20261220T080000Z\r\nSUMMARY:倒垃圾\r\n"
      "DTSTART;VALUE=DATE:20270111\r\nDUE;VALUE=DATE:20270118\r\nX-OTHER-FLAG:keep me\r\n"
      "END:VTODO\r\n");
  const Json before = task("p", "倒垃圾", day_number(2027, 1, 18), false, 1798000000000, 1, nullptr);
  const Json weekly = with(before, "rule", "FREQ=WEEKLY;INTERVAL=1");
  const auto added = update_vtodo(plain, before, weekly, 1798500000000);
  ASSERT_TRUE(added.ok()) << added.error();
  // Expected to start on the 18th and no longer on the 11th: occurrences are counted from DTSTART,
  // so a start a week before the due day would put the series on the wrong days.
  auto lines = component_lines(*added, "p");
  for (const char* line : {"DTSTART;VALUE=DATE:20270118", "DUE;VALUE=DATE:20270118",
                           "RRULE:FREQ=WEEKLY;INTERVAL=1", "X-OTHER-FLAG:keep me"}) {
    EXPECT_TRUE(has_line(lines, line)) << line << "\n" << *added;
  }

  const Json daily = with(weekly, "rule", "FREQ=DAILY;COUNT=3");
  const auto changed = update_vtodo(*added, weekly, daily, 1798500000000);
  ASSERT_TRUE(changed.ok()) << changed.error();
  lines = component_lines(*changed, "p");
  EXPECT_TRUE(has_line(lines, "RRULE:FREQ=DAILY;COUNT=3")) << *changed;
  // A to-do may hold several RRULE lines, so finding the new one is not enough; the old one must
  // have been replaced.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("RRULE", 0) == 0; }),
            1);

  // An occurrence completed and linked to its series, as a to-do of its own once was.
  const Json linked = with(with(daily, "rule", nullptr), "seriesId", "s-1");
  const auto removed = update_vtodo(*changed, daily, linked, 1798500000000);
  ASSERT_TRUE(removed.ok()) << removed.error();
  lines = component_lines(*removed, "p");
  // With the rule set to null the line has to go entirely. The day stays on the 18th, as the
  // reading below confirms.
  EXPECT_FALSE(has_property(lines, "RRULE")) << *removed;
  EXPECT_TRUE(has_line(lines, "X-LUMARO-SERIES:s-1"));
  EXPECT_TRUE(has_line(lines, "X-OTHER-FLAG:keep me"));
  const auto read = read_icalendar(*removed);
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_EQ(read->tasks.size(), 1u);
  EXPECT_EQ(read->tasks[0].rule, std::nullopt);
  EXPECT_EQ(read->tasks[0].series_id, "s-1");
  EXPECT_EQ(read->tasks[0].date, day_number(2027, 1, 18));
}

// What libical does with a rule: it reads these parts, but writes them back in its own order,
// without INTERVAL=1 and in upper case; a rule with an X- part it does not read at all. The text
// as received must come back both from the reader and from an update of something else.
TEST(ICalRecurring, KeepsTheRuleTextLibicalWouldRewrite) {
  // The rule is treated as text. A rewritten rule would differ from the stored one at each sync
  // even if it meant the same, so the comparisons are exact, down to lower case and the order of
  // parts.
  ScopedTimeZone zone("UTC0");
  const char* rules[] = {
      "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1;COUNT=5",
      "FREQ=DAILY;BYHOUR=9;BYMINUTE=30",
      "FREQ=YEARLY;BYYEARDAY=100",
      "FREQ=YEARLY;BYWEEKNO=20;BYDAY=MO",
      "FREQ=WEEKLY;WKST=SU;BYDAY=MO,WE",
      "FREQ=WEEKLY;INTERVAL=1;BYDAY=MO",
      "COUNT=3;BYDAY=WE;FREQ=WEEKLY",
      "freq=weekly;count=3",
  };
  for (const char* rule : rules) {
    SCOPED_TRACE(rule);
    const std::string text = calendar(
        "BEGIN:VTODO\r\nUID:r\r\nDTSTAMP:20261220T080000Z\r\nSUMMARY:重复\r\n"
        "DTSTART:20270104T090000\r\nDUE:20270104T093000\r\nRRULE:" +
        std::string(rule) + "\r\nEND:VTODO\r\n");
    const auto read = read_icalendar(text);
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_EQ(read->tasks.size(), 1u);
    EXPECT_EQ(read->tasks[0].rule, rule);
    // The day depends on the rule and is not listed in the table; the task for the update is built
    // from it, so that it agrees with the file.
    ASSERT_TRUE(read->tasks[0].date.has_value());

    Json before = task("r", "重复", *read->tasks[0].date, false, 1798000000000, 1, nullptr);
    before["rule"] = rule;
    // The to-do has times of day that the task does not mention. They are missing from the old and
    // the new task alike, so they are no difference, and only the title changes.
    const auto updated = update_vtodo(text, before, with(before, "title", "重复二"), 1798500000000);
    ASSERT_TRUE(updated.ok()) << updated.error();
    EXPECT_TRUE(has_line(component_lines(*updated, "r"), std::string("RRULE:") + rule))
        << *updated;
  }

  const auto x_part = read_icalendar(calendar(
      "BEGIN:VTODO\r\nUID:x\r\nSUMMARY:重复\r\nDTSTART;VALUE=DATE:20270104\r\n"
      "RRULE:FREQ=WEEKLY;X-NAME=1\r\nEND:VTODO\r\n"));
  ASSERT_FALSE(x_part.ok());
  EXPECT_EQ(x_part.error(), "第 8 行：RRULE 的值无法识别（RRULE:FREQ=WEEKLY;X-NAME=1）。");

  // Kept by a sync, such a rule survives an update of something else.
  const std::string x_text = calendar(
      "BEGIN:VTODO\r\nUID:x\r\nSUMMARY:重复\r\nDTSTART;VALUE=DATE:20270104\r\n"
      "RRULE:FREQ=WEEKLY;X-NAME=1\r\nX-OTHER-FLAG:keep me\r\nEND:VTODO\r\n");
  // The task has no rule, because the reader could not supply one. As old and new agree on that,
  // the updater must not take it as an order to remove the line.
  const Json x_task = task("x", "重复", day_number(2027, 1, 4), false, 1798000000000, 1, nullptr);
  const auto x_updated = update_vtodo(x_text, x_task, with(x_task, "title", "改名"), 1798500000000);
  ASSERT_TRUE(x_updated.ok()) << x_updated.error();
  const auto x_lines = component_lines(*x_updated, "x");
  EXPECT_TRUE(has_line(x_lines, "RRULE:FREQ=WEEKLY;X-NAME=1")) << *x_updated;
  // libical puts a property of this name in the place of a value it cannot parse. It must not
  // reach the saved file.
  EXPECT_FALSE(has_property(x_lines, "X-LIC-ERROR")) << *x_updated;
  EXPECT_TRUE(has_line(x_lines, "X-OTHER-FLAG:keep me")) << *x_updated;

  // A second RRULE (deprecated, rare): the first is the task's rule, both stay in the file.
  const std::string two = calendar(
      "BEGIN:VTODO\r\nUID:two\r\nSUMMARY:两条规则\r\nDTSTART;VALUE=DATE:20270104\r\n"
      "RRULE:FREQ=WEEKLY;INTERVAL=1\r\nRRULE:FREQ=MONTHLY;INTERVAL=1\r\nEND:VTODO\r\n");
  const auto read_two = read_icalendar(two);
  ASSERT_TRUE(read_two.ok()) << read_two.error();
  ASSERT_EQ(read_two->tasks.size(), 1u);
  EXPECT_EQ(read_two->tasks[0].rule, "FREQ=WEEKLY;INTERVAL=1");
  Json before = task("two", "两条规则", day_number(2027, 1, 4), false, 1798000000000, 1, nullptr);
  before["rule"] = "FREQ=WEEKLY;INTERVAL=1";
  const auto updated = update_vtodo(two, before, with(before, "title", "改名"), 1798500000000);
  ASSERT_TRUE(updated.ok()) << updated.error();
  const auto lines = component_lines(*updated, "two");
  // Both lines are checked since a rule kept as text could be put back over the wrong one of the
  // two.
  EXPECT_TRUE(has_line(lines, "RRULE:FREQ=WEEKLY;INTERVAL=1")) << *updated;
  EXPECT_TRUE(has_line(lines, "RRULE:FREQ=MONTHLY;INTERVAL=1")) << *updated;
}

// Shows how the reader finds the current occurrence. COUNT=3 from January 4 means the 4th, 5th and
// 6th. Days completed through an override and days in EXDATE are both passed over, and each takes
// one off the count. With the 4th excluded and the 5th done, the 6th is left with COUNT=1.
TEST(ICalRecurring, CurrentOccurrencePassesDoneAndExcludedDaysAndEnds) {
  ScopedTimeZone zone("UTC0");
  struct Case {
    const char* name;
    std::string body;
    std::optional<int64_t> date;
    std::optional<std::string> rule;
    bool completed;
  };
  // Left open without END:VTODO so that a case can add an EXDATE line first; the cases close it
  // themselves.
  const std::string master =
      "BEGIN:VTODO\r\nUID:s\r\nSUMMARY:跑步\r\nDTSTART;VALUE=DATE:20270104\r\n"
      "RRULE:FREQ=DAILY;COUNT=3\r\n";
  // An override needs little more than the day it stands for and its status. It has no title, and
  // that must not count as an invalid to-do.
  const auto done_on = [](const char* day) {
    return "BEGIN:VTODO\r\nUID:s\r\nRECURRENCE-ID;VALUE=DATE:" + std::string(day) +
           "\r\nSTATUS:COMPLETED\r\nEND:VTODO\r\n";
  };
  // An ended series still needs a day to show: it stays on its last occurrence with COUNT=1 and is
  // marked completed. If UNTIL lies before the start, there is no occurrence at all and the start
  // day is used. An open override changes neither day nor count.
  const std::vector<Case> cases = {
      {"FirstOpen", master + "END:VTODO\r\n", day_number(2027, 1, 4), "FREQ=DAILY;COUNT=3", false},
      {"FirstDone", master + "END:VTODO\r\n" + done_on("20270104"), day_number(2027, 1, 5),
       "FREQ=DAILY;COUNT=2", false},
      {"FirstExcludedSecondDone", master + "EXDATE;VALUE=DATE:20270104\r\nEND:VTODO\r\n" +
       done_on("20270105"), day_number(2027, 1, 6), "FREQ=DAILY;COUNT=1", false},
      {"TwoExcludedInOneLine", master + "EXDATE;VALUE=DATE:20270104,20270105\r\nEND:VTODO\r\n",
       day_number(2027, 1, 6), "FREQ=DAILY;COUNT=1", false},
      {"AnOpenOverrideIsNotDone",
       master + "END:VTODO\r\nBEGIN:VTODO\r\nUID:s\r\nRECURRENCE-ID;VALUE=DATE:20270104\r\n"
                "SUMMARY:跑步（改到晚上）\r\nEND:VTODO\r\n",
       day_number(2027, 1, 4), "FREQ=DAILY;COUNT=3", false},
      {"AllDoneHasEnded",
       master + "END:VTODO\r\n" + done_on("20270104") + done_on("20270105") + done_on("20270106"),
       day_number(2027, 1, 6), "FREQ=DAILY;COUNT=1", true},
      {"UntilBeforeTheStartHasEnded",
       "BEGIN:VTODO\r\nUID:s\r\nSUMMARY:跑步\r\nDTSTART;VALUE=DATE:20270104\r\n"
       "RRULE:FREQ=DAILY;UNTIL=20270101\r\nEND:VTODO\r\n",
       day_number(2027, 1, 4), "FREQ=DAILY;UNTIL=20270101", true},
      // Without a day there is no series: the to-do is taken once, as before.
      {"NoDayIsAPlainTask",
       "BEGIN:VTODO\r\nUID:s\r\nSUMMARY:跑步\r\nRRULE:FREQ=DAILY\r\nEND:VTODO\r\n", std::nullopt,
       std::nullopt, false},
      {"MoreOftenThanDailyIsAPlainTask",
       "BEGIN:VTODO\r\nUID:s\r\nSUMMARY:跑步\r\nDUE;VALUE=DATE:20270104\r\n"
       "RRULE:FREQ=HOURLY\r\nEND:VTODO\r\n",
       day_number(2027, 1, 4), std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_icalendar(calendar(c.body));
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_EQ(read->tasks.size(), 1u);
    EXPECT_TRUE(read->overrides.empty());
    EXPECT_EQ(read->tasks[0].date, c.date);
    EXPECT_EQ(read->tasks[0].rule, c.rule);
    EXPECT_EQ(read->tasks[0].completed, c.completed);
    // The count goes by the rule in the file, so it is 1 even for the two cases whose rule is
    // dropped and whose to-do becomes a plain task.
    EXPECT_EQ(read->recurring, 1);
  }
}

// A link that cannot be an id is dropped, but the to-do is kept: losing the tie to a series does
// less harm than losing the task. The limit is that of UIDs, as the link holds one.
TEST(ICalRecurring, ASeriesLinkIsTakenOnlyAsACleanId) {
  const std::string long_id(kMaxUidBytes + 1, 'x');
  const struct {
    const char* name;
    std::string value;
    std::optional<std::string> series_id;
  } cases[] = {
      {"Clean", "series-1", "series-1"},
      {"TooLong", long_id, std::nullopt},
      {"Tab", "a\tb", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_icalendar(
        calendar("BEGIN:VTODO\r\nUID:d\r\nSUMMARY:一次\r\nX-LUMARO-SERIES:" + c.value +
                 "\r\nEND:VTODO\r\n"));
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_EQ(read->tasks.size(), 1u);
    EXPECT_EQ(read->tasks[0].series_id, c.series_id);
  }
}

// Runs stored files through the reader and expects one task per series, however its overrides are
// spread. A file that holds nothing but an override gives no task; the override is returned
// separately with UID, day and state, so that it can be matched to its series later.
TEST(ICalRecurring, FilesOtherAppsWriteReadAsOneSeriesEach) {
  struct Expected {
    const char* file;
    std::optional<std::string> uid;  // the one series; none: no task
    std::optional<int64_t> date;
    std::optional<std::string> rule;
    std::vector<ImportedOverride> overrides;
  };
  // Where no uid is given, day and rule are not looked at. In the other files the list of
  // overrides must be empty, because those belong to a series in the same file and are already
  // worked into its day and count.
  const std::vector<Expected> files = {
      {"moved-master-count.ics", "7d3c1f52-moved-master", day_number(2027, 1, 18),
       "FREQ=WEEKLY;BYDAY=MO;COUNT=3", {}},
      {"override-in-resource.ics", "weekly-review-20270104", day_number(2027, 1, 11),
       "FREQ=WEEKLY;COUNT=4", {}},
      {"override-master.ics", "daily-stretch", day_number(2027, 1, 5), "FREQ=DAILY;COUNT=10", {}},
      {"override-separate.ics", std::nullopt, std::nullopt, std::nullopt,
       {{"daily-stretch", day_number(2027, 1, 5), true}}},
      {"custom-parts.ics", "month-end-report", day_number(2027, 1, 29),
       "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1;BYHOUR=17;WKST=SU;COUNT=6", {}},
  };
  // In UTC and in the zone the file's times are written in.
  for (const char* tz : {"UTC0", "CST-8"}) {
    // The results are the same in both zones: an occurrence is matched by its day, and a shift by
    // the zone's offset must not move it to a neighbouring one.
    ScopedTimeZone zone(tz);
    for (const auto& f : files) {
      SCOPED_TRACE(std::string(f.file) + " in " + tz);
      const auto read = read_icalendar(read_fixture(f.file));
      ASSERT_TRUE(read.ok()) << read.error();
      EXPECT_EQ(read->overrides, f.overrides);
      if (!f.uid) {
        EXPECT_TRUE(read->tasks.empty());
        // Nothing more to compare for this file, and reading the first task below would go out of
        // range.
        continue;
      }
      ASSERT_EQ(read->tasks.size(), 1u) << "one series, not doubled";
      const ImportedTask& t = read->tasks[0];
      EXPECT_EQ(t.id, f.uid);
      EXPECT_EQ(t.date, f.date);
      EXPECT_EQ(t.rule, f.rule);
      EXPECT_FALSE(t.completed);
      EXPECT_EQ(read->skipped_invalid, 0);
    }
  }
}

// --- The bridge operations -----------------------------------------------------------------


// --- Times of day and reminders ------------------------------------------------------------

Json timed(Json task, std::optional<int> time, std::optional<int> remind) {
  // Adds a time in minutes after midnight and a reminder in minutes before it; 10:05 is 605.
  // Missing values are stored as null, so both members are present on each task that passes
  // through here.
  task["time"] = time ? Json(*time) : Json(nullptr);
  task["remind"] = remind ? Json(*remind) : Json(nullptr);
  return task;
}

// The VALARM blocks of a calendar's text, each from BEGIN to END as written.
std::vector<std::string> alarm_blocks(const std::string& text) {
  // Works on the raw text, folds included, so blocks can be compared byte for byte before and
  // after an update. It looks for CRLF line ends; a text with LF only would give no blocks.
  std::vector<std::string> blocks;
  for (size_t at = 0; (at = text.find("BEGIN:VALARM\r\n", at)) != std::string::npos;) {
    const size_t end = text.find("END:VALARM\r\n", at);
    if (end == std::string::npos) break;
    // 12 is the length of "END:VALARM" with its CRLF, so the block includes its last line
    // completely. A block that never ends stops the search.
    blocks.push_back(text.substr(at, end + 12 - at));
    at = end;
  }
  return blocks;
}

std::string read_reminder_fixture(const std::string& name) {
  // Binary for the sake of the alarm comparisons: a changed line end would make blocks differ or
  // not be found at all.
  std::ifstream in(std::string(LUMARO_SOURCE_DIR) + "/tests/fixtures/reminders/" + name,
                   std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// 2026-12-17 is a Thursday; Europe/Berlin is UTC+1 then. Summer time there starts on
// 2027-03-28 at 02:00.
TEST(ICalTimes, ATimeIsWrittenInTheLocalZoneOrInUtcAndReadsBackInAnyZone) {
  // The cases vary the zone of writing and the zone of reading. A zone with a name is written as
  // TZID with its VTIMEZONE, UTC and a zone without a name as a UTC instant, and a task without a
  // time as a bare date.
  const Json base = task("t", "开会", day_number(2026, 12, 17), false, 1765000000000, 1, nullptr);
  // 10:05 in Berlin is 09:05 in UTC. Midnight in Shanghai is 16:00 UTC on the day before, which
  // Berlin sees as 17:00 on the 16th. 90 minutes after midnight in "CST-8" is 17:30 UTC on the
  // 16th, so the day in the file differs from the task's and must return when read. In July Berlin
  // is two hours ahead, so 12:00 reads as 10:00.
  struct {
    const char* name;
    const char* tz;
    Json task;
    std::vector<std::string> lines;      // in the to-do
    std::optional<std::string> zone_id;  // the VTIMEZONE's TZID, when there is one
    const char* read_tz;                 // the zone it is read back in
    std::optional<int64_t> read_day;
    std::optional<int> read_time;
  } cases[] = {
      {"a named zone", "Europe/Berlin", timed(base, 10 * 60 + 5, std::nullopt),
       {"DUE;TZID=Europe/Berlin:20261217T100500"}, "Europe/Berlin", "Europe/Berlin",
       day_number(2026, 12, 17), 10 * 60 + 5},
      {"the same file read an hour west", "Europe/Berlin", timed(base, 10 * 60 + 5, std::nullopt),
       {"DUE;TZID=Europe/Berlin:20261217T100500"}, "Europe/Berlin", "UTC0",
       day_number(2026, 12, 17), 9 * 60 + 5},
      {"TZ naming the zone's file", ":Asia/Shanghai", timed(base, 0, std::nullopt),
       {"DUE;TZID=Asia/Shanghai:20261217T000000"}, "Asia/Shanghai", "Europe/Berlin",
       day_number(2026, 12, 16), 17 * 60},
      {"UTC itself", "Etc/UTC", timed(base, 23 * 60 + 59, std::nullopt),
       {"DUE:20261217T235900Z"}, std::nullopt, "Etc/UTC", day_number(2026, 12, 17), 23 * 60 + 59},
      {"a zone without a name: UTC, the day before", "CST-8", timed(base, 90, std::nullopt),
       {"DUE:20261216T173000Z"}, std::nullopt, "CST-8", day_number(2026, 12, 17), 90},
      {"a series: DTSTART as DUE", "Europe/Berlin",
       with(timed(base, 8 * 60, std::nullopt), "rule", "FREQ=WEEKLY"),
       {"DTSTART;TZID=Europe/Berlin:20261217T080000", "DUE;TZID=Europe/Berlin:20261217T080000"},
       "Europe/Berlin", "Europe/Berlin", day_number(2026, 12, 17), 8 * 60},
      {"no time: a DATE and no zone", "Europe/Berlin", base, {"DUE;VALUE=DATE:20261217"},
       std::nullopt, "UTC0", day_number(2026, 12, 17), std::nullopt},
      {"summer time", "Europe/Berlin",
       timed(with(base, "date", day_number(2027, 7, 1)), 12 * 60, std::nullopt),
       {"DUE;TZID=Europe/Berlin:20270701T120000"}, "Europe/Berlin", "UTC0",
       day_number(2027, 7, 1), 10 * 60},
  };
  for (const auto& c : cases) {
    std::string text;
    {
      // The inner block ends the zone of writing before the zone of reading is set, and `text` is
      // declared outside so that it outlives it.
      ScopedTimeZone zone(c.tz);
      auto written = write_icalendar(Json::array({c.task}), 1765000000000);
      ASSERT_TRUE(written.ok()) << c.name << ": " << written.error();
      text = *written;
    }
    const auto todo = todo_lines(text).at(0);
    for (const auto& line : c.lines) EXPECT_TRUE(has_line(todo, line)) << c.name << ": " << line;
    const auto lines = unfolded_lines(text);
    if (c.zone_id) {
      EXPECT_TRUE(has_line(lines, "TZID:" + *c.zone_id)) << c.name << "\n" << text;
      // The bound catches a zone written with its complete list of past changes, which would bloat
      // each exported file. It is a rough limit, not an exact length.
      EXPECT_LT(lines.size(), 120u) << c.name << ": the zone's history from 1970 on only";
    } else {
      // An unused VTIMEZONE has no place in a file whose times are UTC or dates.
      EXPECT_FALSE(has_line(lines, "BEGIN:VTIMEZONE")) << c.name << "\n" << text;
    }
    ScopedTimeZone zone(c.read_tz);
    const auto read = read_icalendar(text);
    ASSERT_TRUE(read.ok()) << c.name << ": " << read.error();
    EXPECT_EQ(read->tasks.at(0).date, c.read_day) << c.name;
    EXPECT_EQ(read->tasks.at(0).time, c.read_time) << c.name;
  }
}

// The trigger is written as an absolute UTC instant, computed from local wall-clock time: 10:00 in
// Berlin less 15 minutes is 09:45, or 08:45 UTC. A task without a time uses the default passed to
// the writer, so 540 is 09:00 local and 08:00 UTC. No reminder or no day means no alarm.
TEST(ICalTimes, AReminderIsOneMarkedAlarmAtItsInstant) {
  ScopedTimeZone zone("Europe/Berlin");
  const Json base = task("t", "开会", day_number(2026, 12, 17), false, 1765000000000, 1, nullptr);
  struct {
    const char* name;
    Json task;
    // Minutes after midnight, used only where the task has no time of its own.
    int reminder_time;
    std::optional<std::string> trigger;  // none: no alarm
  } cases[] = {
      {"15 minutes before", timed(base, 10 * 60, 15), 540, "20261217T084500Z"},
      {"at the time", timed(base, 10 * 60, 0), 540, "20261217T090000Z"},
      {"a day before: the date moves", timed(base, 10 * 60, 1440), 540, "20261216T090000Z"},
      {"a week before", timed(base, 10 * 60, 7 * 1440), 540, "20261210T090000Z"},
      {"no time: the default time on the day", timed(base, std::nullopt, 0), 540,
       "20261217T080000Z"},
      {"no time, another default time", timed(base, std::nullopt, 0), 7 * 60 + 30,
       "20261217T063000Z"},
      // The clocks go forward on the 28th: a day before is 10:00 CET, 23 hours earlier.
      {"a day before across summer time",
       timed(with(base, "date", day_number(2027, 3, 28)), 10 * 60, 1440), 540,
       "20270327T090000Z"},
      {"a carried series reminds on its occurrence",
       timed(with(with(with(base, "rule", "FREQ=DAILY"), "originalDate", day_number(2026, 12, 15)),
                  "date", day_number(2026, 12, 17)),
             10 * 60, 30),
       540, "20261215T083000Z"},
      {"no reminder, no alarm", timed(base, 10 * 60, std::nullopt), 540, std::nullopt},
      {"no day, no alarm", timed(with(base, "date", nullptr), std::nullopt, 0), 540, std::nullopt},
  };
  for (const auto& c : cases) {
    // The third argument is the default reminder time; the other tests leave it out.
    auto text = write_icalendar(Json::array({c.task}), 1765000000000, c.reminder_time);
    ASSERT_TRUE(text.ok()) << c.name << ": " << text.error();
    const auto alarms = alarm_blocks(*text);
    if (!c.trigger) {
      EXPECT_TRUE(alarms.empty()) << c.name << "\n" << *text;
      continue;
    }
    ASSERT_EQ(alarms.size(), 1u) << c.name << "\n" << *text;
    const auto lines = unfolded_lines(alarms[0]);
    EXPECT_TRUE(has_line(lines, "ACTION:DISPLAY")) << c.name;
    EXPECT_TRUE(has_line(lines, "DESCRIPTION:开会")) << c.name << ": DISPLAY needs a text";
    EXPECT_TRUE(has_line(lines, "TRIGGER;VALUE=DATE-TIME:" + *c.trigger)) << c.name << "\n"
                                                                           << alarms[0];
    // The mark by which a later update tells this program's alarm from those of others, and by
    // which the reader prefers it.
    EXPECT_TRUE(has_line(lines, "X-LUMARO-ALARM:1")) << c.name;
    const auto read = read_icalendar(*text);
    ASSERT_TRUE(read.ok()) << c.name << ": " << read.error();
    // The way back: from the instant and the task's time the reader must find the same number of
    // minutes, also across the change to summer time, where a day before is 1440 although 23 hours
    // passed.
    EXPECT_EQ(read->tasks.at(0).remind, c.task["remind"].get<int>()) << c.name;
  }
  // 1440 would be 24:00. It is refused even with no task to write, so the argument is checked on
  // its own.
  EXPECT_FALSE(write_icalendar(Json::array(), 0, 1440).ok()) << "a default time past midnight";
}

// A reminder here is a number of whole minutes up to a week before the time, while an alarm can
// say far more. What does not fit gives no reminder rather than an approximate one. The to-do
// itself is accepted in each case.
TEST(ICalTimes, OtherAppsAlarmsGiveTheReminderTheyMean) {
  ScopedTimeZone zone("Europe/Berlin");
  const auto todo = [](const std::string& lines, const std::string& alarms) {
    return calendar("BEGIN:VTODO\r\nUID:x\r\nSUMMARY:t\r\n" + lines + "\r\n" + alarms +
                    "END:VTODO\r\n");
  };
  const auto alarm = [](const std::string& lines) {
    return "BEGIN:VALARM\r\n" + lines + "\r\nEND:VALARM\r\n";
  };
  // A floating time, thus 10:00 in Berlin and 09:00 UTC; all cases with a time expect 600.
  const std::string due = "DUE:20261218T100000";
  struct {
    const char* name;
    std::string text;
    // An alarm relative to the start at 09:00 less 15 minutes is 08:45, so 75 minutes before the
    // due time. For the absolute trigger, 09:00 UTC on the 17th is 10:00 local, exactly one day or
    // 1440 minutes earlier. Without a time the reminder can only be 0, and the cases show its
    // reach: from the evening before to the end of the day.
    std::optional<int> time, remind;
  } cases[] = {
      {"at the time", todo(due, alarm("ACTION:DISPLAY\r\nDESCRIPTION:t\r\nTRIGGER:PT0S")), 600, 0},
      {"a week before, the most", todo(due, alarm("ACTION:DISPLAY\r\nDESCRIPTION:t\r\nTRIGGER:-P1W")),
       600, 7 * 1440},
      {"more than a week before",
       todo(due, alarm("ACTION:DISPLAY\r\nDESCRIPTION:t\r\nTRIGGER:-P7DT1M")), 600, std::nullopt},
      {"after the time", todo(due, alarm("ACTION:DISPLAY\r\nDESCRIPTION:t\r\nTRIGGER:PT5M")), 600,
       std::nullopt},
      {"seconds are no minutes",
       todo(due, alarm("ACTION:DISPLAY\r\nDESCRIPTION:t\r\nTRIGGER:-PT90S")), 600, std::nullopt},
      {"relative to a start an hour earlier",
       todo("DTSTART:20261218T090000\r\n" + due,
            alarm("ACTION:DISPLAY\r\nDESCRIPTION:t\r\nTRIGGER;RELATED=START:-PT15M")),
       600, 75},
      {"an absolute trigger in UTC",
       todo(due, alarm("ACTION:DISPLAY\r\nDESCRIPTION:t\r\nTRIGGER;VALUE=DATE-TIME:20261217T090000Z")),
       600, 1440},
      {"an absolute trigger off the minute",
       todo(due,
            alarm("ACTION:DISPLAY\r\nDESCRIPTION:t\r\nTRIGGER;VALUE=DATE-TIME:20261218T084430Z")),
       600, std::nullopt},
      {"the marked alarm before the first",
       todo(due, alarm("ACTION:DISPLAY\r\nDESCRIPTION:t\r\nTRIGGER:-PT5M") +
                     alarm("ACTION:DISPLAY\r\nDESCRIPTION:t\r\nTRIGGER;VALUE=DATE-TIME:"
                           "20261218T083000Z\r\nX-LUMARO-ALARM:1")),
       600, 30},
      {"an e-mail alarm is no reminder",
       todo(due, alarm("ACTION:EMAIL\r\nSUMMARY:s\r\nDESCRIPTION:t\r\nATTENDEE:mailto:a@b.c\r\n"
                       "TRIGGER:-PT5M")),
       600, std::nullopt},
      {"a chosen alarm that says nothing is not passed over",
       todo(due, alarm("ACTION:DISPLAY\r\nDESCRIPTION:t\r\nTRIGGER:PT1H") +
                     alarm("ACTION:DISPLAY\r\nDESCRIPTION:t\r\nTRIGGER:-PT5M")),
       600, std::nullopt},
      {"no time: an alarm the evening before is on the day",
       todo("DUE;VALUE=DATE:20261218", alarm("ACTION:DISPLAY\r\nDESCRIPTION:t\r\nTRIGGER:-PT4H")),
       std::nullopt, 0},
      {"no time: at the end of the day",
       todo("DUE;VALUE=DATE:20261218", alarm("ACTION:DISPLAY\r\nDESCRIPTION:t\r\nTRIGGER:PT23H59M")),
       std::nullopt, 0},
      {"no time: the day after is not",
       todo("DUE;VALUE=DATE:20261218", alarm("ACTION:DISPLAY\r\nDESCRIPTION:t\r\nTRIGGER:P1D")),
       std::nullopt, std::nullopt},
      {"no day: no time and no reminder",
       todo("DESCRIPTION:d",
            alarm("ACTION:DISPLAY\r\nDESCRIPTION:t\r\nTRIGGER;VALUE=DATE-TIME:20261218T090000Z")),
       std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto read = read_icalendar(c.text);
    ASSERT_TRUE(read.ok()) << c.name << ": " << read.error();
    // Checked for each case since the first task is read right after.
    ASSERT_EQ(read->tasks.size(), 1u) << c.name;
    EXPECT_EQ(read->tasks[0].time, c.time) << c.name;
    EXPECT_EQ(read->tasks[0].remind, c.remind) << c.name;
  }
}

// Other apps' files: what they mean, written back as this program writes them, and an update
// here that keeps their alarms as they are.
TEST(ICalTimes, OtherAppsFilesReadAndKeepTheirAlarmsThroughUpdates) {
  // The stored files include floating times, so the zone is fixed to make them definite.
  ScopedTimeZone zone("Europe/Berlin");
  // What one to-do must read as. The order of the entries is the order in the file, as tasks are
  // found by index.
  struct Want {
    const char* uid;
    int64_t day;
    std::optional<int> time, remind;
  };
  const struct {
    const char* file;
    std::vector<Want> todos;
  } files[] = {
      {"floating-related.ics",
       {{"floating-start-1", day_number(2026, 12, 18), 600, 75},
        {"floating-end-2", day_number(2026, 12, 19), 18 * 60 + 30, 1440}}},
      {"utc-several-alarms.ics",
       {{"utc-several-1", day_number(2026, 12, 18), 150, 30},
        {"utc-absolute-2", day_number(2026, 12, 20), 7 * 60, 15}}},
      {"zoned-and-all-day.ics",
       {{"zoned-1", day_number(2026, 12, 18), 15 * 60, 60},
        {"all-day-3", day_number(2026, 12, 21), std::nullopt, 0},
        {"all-day-after-4", day_number(2026, 12, 22), std::nullopt, std::nullopt}}},
  };
  for (const auto& f : files) {
    const std::string text = read_reminder_fixture(f.file);
    const auto read = read_icalendar(text);
    ASSERT_TRUE(read.ok()) << f.file << ": " << read.error();
    ASSERT_EQ(read->tasks.size(), f.todos.size()) << f.file;
    // All alarm blocks of the file, not just those of one to-do. The comparisons below therefore
    // also show that updating one to-do does not touch the alarms of its neighbours.
    const auto theirs = alarm_blocks(text);
    for (size_t i = 0; i < f.todos.size(); ++i) {
      const Want& want = f.todos[i];
      const ImportedTask& got = read->tasks[i];
      ASSERT_EQ(got.id, want.uid) << f.file;
      EXPECT_EQ(got.date, want.day) << want.uid;
      EXPECT_EQ(got.time, want.time) << want.uid;
      EXPECT_EQ(got.remind, want.remind) << want.uid;

      // Built from what was read, as a first sync would store it. The values come from the file,
      // so the later updates differ from it only in what the test changes.
      Json before = timed(task(want.uid, got.title, *got.date, false, 1765000000000, 1, *got.date),
                          got.time, got.remind);
      // Exported as this program writes it, it reads back the same.
      auto exported = write_icalendar(Json::array({before}), 1765900000000);
      ASSERT_TRUE(exported.ok()) << want.uid << ": " << exported.error();
      auto reread = read_icalendar(*exported);
      ASSERT_TRUE(reread.ok()) << reread.error();
      EXPECT_EQ(reread->tasks.at(0).date, want.day) << want.uid << "\n" << *exported;
      EXPECT_EQ(reread->tasks.at(0).time, want.time) << want.uid << "\n" << *exported;
      EXPECT_EQ(reread->tasks.at(0).remind, want.remind) << want.uid << "\n" << *exported;
      // Retitled: nothing of the alarms changes, the reminder reads the same.
      auto retitled = update_vtodo(text, before, with(before, "title", "改名"), 1765900000000);
      ASSERT_TRUE(retitled.ok()) << want.uid << ": " << retitled.error();
      // Byte for byte, folds included. The new title must not reach their DESCRIPTION either, as
      // happens with a marked alarm.
      EXPECT_EQ(alarm_blocks(*retitled), theirs) << want.uid << "\n" << *retitled;
      auto again = read_icalendar(*retitled);
      ASSERT_TRUE(again.ok()) << again.error();
      EXPECT_EQ(again->tasks[i].time, want.time) << want.uid;
      EXPECT_EQ(again->tasks[i].remind, want.remind) << want.uid;

      // A new time and a reminder set here: one marked alarm joins theirs, which stay as they
      // were, and the to-do reads as the task.
      const Json after = timed(before, 11 * 60 + 15, 20);
      auto moved = update_vtodo(text, before, after, 1765900000000);
      ASSERT_TRUE(moved.ok()) << want.uid << ": " << moved.error();
      auto alarms = alarm_blocks(*moved);
      // Moves the foreign blocks to the front in their old order and returns where the leftover
      // tail begins. The tail's strings may have been emptied by the move, so only their number is
      // used before they are erased.
      const auto marked = std::remove_if(alarms.begin(), alarms.end(), [](const std::string& a) {
        return a.find("X-LUMARO-ALARM:1\r\n") != std::string::npos;
      });
      EXPECT_EQ(alarms.end() - marked, 1) << want.uid << "\n" << *moved;
      alarms.erase(marked, alarms.end());
      EXPECT_EQ(alarms, theirs) << want.uid;
      auto moved_read = read_icalendar(*moved);
      ASSERT_TRUE(moved_read.ok()) << moved_read.error();
      // Day and index are the same as before the update: the to-do keeps its place in the file.
      EXPECT_EQ(moved_read->tasks[i].date, want.day) << want.uid;
      EXPECT_EQ(moved_read->tasks[i].time, 11 * 60 + 15) << want.uid;
      EXPECT_EQ(moved_read->tasks[i].remind, 20) << want.uid;
      // The changed time is written in the local zone even where the file had floating or UTC
      // times, so the matching VTIMEZONE has to be added to the calendar.
      EXPECT_NE(moved->find("DUE;TZID=Europe/Berlin:"), std::string::npos) << *moved;
      EXPECT_NE(moved->find("TZID:Europe/Berlin\r\n"), std::string::npos) << "its VTIMEZONE";

      // The reminder taken off again: only the marked alarm goes.
      auto unmarked = update_vtodo(*moved, after, timed(after, 11 * 60 + 15, std::nullopt),
                                   1765900000000);
      ASSERT_TRUE(unmarked.ok()) << unmarked.error();
      EXPECT_EQ(alarm_blocks(*unmarked), theirs) << want.uid;
    }
  }
}

// Tells an alarm of this program from one of another. The marked alarm is an absolute instant and
// has to be rewritten when time, day or title change. A foreign relative alarm moves along with
// DUE by itself, so a marked one is added only when the foreign one no longer gives the wanted
// reminder.
TEST(ICalTimes, UpdatesMoveTheMarkedAlarmAndAddNoSecondReminder) {
  ScopedTimeZone zone("Europe/Berlin");
  const Json base = timed(task("u", "写周报", day_number(2026, 12, 17), false, 1765000000000, 1,
                               day_number(2026, 12, 17)),
                          10 * 60, 15);
  auto ours = write_vtodo(base, 1765000000000);
  ASSERT_TRUE(ours.ok()) << ours.error();
  // Another app's to-do whose own relative alarm already says the reminder.
  const std::string foreign = calendar(
      "BEGIN:VTODO\r\nUID:u\r\nSUMMARY:写周报\r\nDUE:20261217T100000\r\n"
      "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:写周报\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"
      "END:VTODO\r\n");
  // The table points into `ours` and `foreign`, which must therefore stay unchanged while it is
  // used. 14:00 less 15 minutes is 12:45 UTC; on the new day 10:00 less 15 minutes is 08:45 UTC.
  // For 30 minutes the foreign alarm still says 15, so a second one at 08:30 UTC joins it.
  struct {
    const char* name;
    const std::string* ics;
    Json after;
    size_t alarms;                      // VALARMs after the update
    std::optional<std::string> marked;  // the marked alarm's trigger
  } cases[] = {
      {"our alarm follows a new time", &*ours, timed(base, 14 * 60, 15), 1, "20261217T124500Z"},
      {"and a new day", &*ours,
       with(with(base, "date", day_number(2026, 12, 20)), "originalDate", day_number(2026, 12, 20)),
       1, "20261220T084500Z"},
      {"and a new title", &*ours, with(base, "title", "写月报"), 1, "20261217T084500Z"},
      {"the reminder taken off", &*ours, timed(base, 10 * 60, std::nullopt), 0, std::nullopt},
      {"theirs moves with DUE: no second alarm", &foreign,
       with(with(base, "date", day_number(2026, 12, 20)), "originalDate", day_number(2026, 12, 20)),
       1, std::nullopt},
      {"theirs no longer says it: ours joins", &foreign, timed(base, 10 * 60, 30), 2,
       "20261217T083000Z"},
  };
  for (const auto& c : cases) {
    auto updated = update_vtodo(*c.ics, base, c.after, 1765900000000);
    ASSERT_TRUE(updated.ok()) << c.name << ": " << updated.error();
    const auto alarms = alarm_blocks(*updated);
    EXPECT_EQ(alarms.size(), c.alarms) << c.name << "\n" << *updated;
    std::optional<std::string> marked;
    for (const auto& block : alarms) {
      // Foreign alarms are counted above but not looked at here; `marked` stays empty when no
      // block has the mark.
      if (block.find("X-LUMARO-ALARM") == std::string::npos) continue;
      marked = value_of(unfolded_lines(block), "TRIGGER");
      // The text shown by the reminder has to follow the title of the task after the change.
      EXPECT_NE(block.find("DESCRIPTION:" + c.after["title"].get<std::string>()),
                std::string::npos)
          << c.name << "\n" << block;
    }
    EXPECT_EQ(marked, c.marked) << c.name;
    const auto read = read_icalendar(*updated);
    ASSERT_TRUE(read.ok()) << read.error();
    // Whichever alarm is left, the reader must arrive at the reminder of the new task.
    EXPECT_EQ(read->tasks[0].remind, c.after["remind"].is_null()
                                         ? std::nullopt
                                         : std::optional<int>(c.after["remind"].get<int>()))
        << c.name;
  }
  // A series' new time moves DTSTART with DUE.
  const Json series = with(base, "rule", "FREQ=DAILY");
  auto written = write_vtodo(series, 1765000000000);
  ASSERT_TRUE(written.ok()) << written.error();
  // Old and new differ only in the time, 10:00 to 16:00. Had DUE moved alone, the occurrences,
  // which are counted from DTSTART, would have kept the old time.
  auto later = update_vtodo(*written, series, timed(series, 16 * 60, 15), 1765900000000);
  ASSERT_TRUE(later.ok()) << later.error();
  const auto todo = todo_lines(*later).at(0);
  EXPECT_TRUE(has_line(todo, "DTSTART;TZID=Europe/Berlin:20261217T160000")) << *later;
  EXPECT_TRUE(has_line(todo, "DUE;TZID=Europe/Berlin:20261217T160000")) << *later;
  // Counts lines to catch duplicates that the checks above would miss, such as a second VTIMEZONE
  // or a second alarm. Two more lines is all an update may add here.
  EXPECT_EQ(std::count(later->begin(), later->end(), '\n') -
                std::count(written->begin(), written->end(), '\n'),
            2)
      << "one zone, one alarm: only SEQUENCE and LAST-MODIFIED are new\n"
      << *later;
}

// --- Notes ---------------------------------------------------------------------------------

std::string read_notes_fixture(const std::string& name) {
  std::ifstream in(std::string(LUMARO_SOURCE_DIR) + "/tests/fixtures/notes/" + name,
                   std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

const ImportedTask* task_with_id(const IcsImport& read, const std::string& uid) {
  for (const ImportedTask& t : read.tasks) {
    if (t.id == uid) return &t;
  }
  return nullptr;
}

// Whether a TEXT value holds `c` without a backslash before it.
bool has_bare(std::string_view value, char c) {
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\') {
      ++i;
    } else if (value[i] == c) {
      return true;
    }
  }
  return false;
}

// Other apps' to-dos: their own DESCRIPTION is the notes, as plain lines; an alarm's is not.
TEST(ICalNotes, OtherAppsDescriptionsAreReadAsNotes) {
  const struct {
    const char* file;
    const char* uid;
    const char* title;
    std::optional<std::string> notes;
  } cases[] = {
      {"multiline.ics", "multiline-1", "搬家",
       "纸箱 20 个, 胶带; 记号笔\n路径: C:\\Users\\me\\搬家清单.txt\n\n"
       "新地址: 幸福路 8 号, 3 单元\n\t门禁 1234"},
      {"multiline.ics", "multiline-2", "Call the bank", "Line one\nLine two\nLine three"},
      {"altrep.ics", "altrep-1", "Quarterly report",
       "Figures from Anna, then the summary; send by Friday.\nDraft in \\\\share\\reports"},
      {"alarm-description.ics", "alarm-only-1", "取快递", std::nullopt},
      {"alarm-description.ics", "alarm-and-own-2", "交电费", "户号 0098-7654\n在银行 App 里交"},
      {"empty-description.ics", "empty-1", "买菜", std::nullopt},
      {"empty-description.ics", "blank-2", "洗车", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto read = read_icalendar(read_notes_fixture(c.file));
    ASSERT_TRUE(read.ok()) << c.file << ": " << read.error();
    EXPECT_EQ(read->skipped_invalid, 0) << c.file;
    const ImportedTask* t = task_with_id(*read, c.uid);
    ASSERT_NE(t, nullptr) << c.uid;
    EXPECT_EQ(t->title, c.title) << c.uid;
    EXPECT_EQ(t->notes, c.notes) << c.uid;
  }
}

TEST(ICalNotes, NotesAreTheTodosDescriptionAndReadBack) {
  ScopedTimeZone zone("UTC0");
  const Json base =
      timed(task("n", "搬家", day_number(2026, 12, 18), false, 1765000000000, 1, nullptr), 600, 30);
  const struct {
    const char* name;
    std::string notes;
  } cases[] = {
      {"lines, commas, semicolons, a backslash, a colon and a tab",
       "纸箱, 胶带; 记号笔\n路径 C:\\Users\\me\n\n\t门禁: 1234"},
      {"indented lines", "第一行\n  缩进两格\n\t缩进一个制表符"},
      {"long lines folded between characters",
       repeat("春眠不觉晓，处处闻啼鸟,夜来风雨声;\n", 60) + "完"},
      {"the most a task holds", std::string(kMaxTaskNotesBytes - 3, 'x') + "字"},
  };
  for (const auto& c : cases) {
    const auto text = write_vtodo(with(base, "notes", c.notes), 1765000000000);
    ASSERT_TRUE(text.ok()) << c.name << ": " << text.error();
    const auto todo = todo_lines(*text).at(0);
    const auto description = value_of(todo, "DESCRIPTION");
    ASSERT_TRUE(description) << c.name;
    EXPECT_EQ(unescape_text(*description), c.notes) << c.name;
    EXPECT_FALSE(has_bare(*description, ',') || has_bare(*description, ';')) << c.name;
    const auto alarms = alarm_blocks(*text);
    ASSERT_EQ(alarms.size(), 1u) << c.name;
    EXPECT_EQ(value_of(unfolded_lines(alarms[0]), "DESCRIPTION"), "搬家")
        << c.name << ": the reminder shows the title";
    const auto read = read_icalendar(*text);
    ASSERT_TRUE(read.ok()) << c.name << ": " << read.error();
    EXPECT_EQ(read->tasks.at(0).notes, c.notes) << c.name;
  }

  // In a whole list, only the to-do of a task with notes has a DESCRIPTION.
  const Json unreminded = timed(base, 600, std::nullopt);
  const auto list =
      write_icalendar(Json::array({with(unreminded, "notes", "带伞"),
                                   with(with(unreminded, "id", "m"), "notes", nullptr)}),
                      1765000000000);
  ASSERT_TRUE(list.ok()) << list.error();
  const auto todos = todo_lines(*list);
  ASSERT_EQ(todos.size(), 2u);
  EXPECT_EQ(value_of(todos[0], "DESCRIPTION"), "带伞");
  EXPECT_FALSE(has_property(todos[1], "DESCRIPTION")) << *list;
}

// A to-do whose notes a task cannot hold is left out, as other invalid to-dos are: cut, they
// would lose their end unseen, and written back they would lose it on the server too.
TEST(ICalNotes, NotesOverWhatATaskHoldsMakeTheTodoInvalidNeverCut) {
  // A DESCRIPTION of `body`, folded into lines a reader takes.
  const auto todo = [](const std::string& uid, const std::string& body) {
    std::string lines = "BEGIN:VTODO\r\nUID:" + uid + "\r\nSUMMARY:长备注\r\nDESCRIPTION:";
    for (size_t at = 0; at < body.size(); at += 70) {
      lines += (at == 0 ? "" : " ") + body.substr(at, 70) + "\r\n";
    }
    return lines + "END:VTODO\r\n";
  };
  const std::string most(kMaxTaskNotesBytes, 'x');
  const struct {
    const char* name;
    std::string body;
    std::optional<size_t> kept;  // the notes' size; none: invalid
  } cases[] = {
      {"the most", most, kMaxTaskNotesBytes},
      {"one byte more", most + "y", std::nullopt},
      {"the most and line breaks at the end, which go", most + "\\n \\n", kMaxTaskNotesBytes},
      {"one byte more in escapes", std::string(kMaxTaskNotesBytes - 1, 'x') + "\\,\\;",
       std::nullopt},
  };
  for (const auto& c : cases) {
    const auto read =
        read_icalendar(calendar(todo("big", c.body) + "BEGIN:VTODO\r\nUID:small\r\nSUMMARY:短"
                                                      "\r\nDESCRIPTION:一行\r\nEND:VTODO\r\n"));
    ASSERT_TRUE(read.ok()) << c.name << ": " << read.error();
    const ImportedTask* big = task_with_id(*read, "big");
    ASSERT_NE(task_with_id(*read, "small"), nullptr) << c.name << ": the others are read";
    if (!c.kept) {
      EXPECT_EQ(big, nullptr) << c.name;
      EXPECT_EQ(read->skipped_invalid, 1) << c.name;
      continue;
    }
    ASSERT_NE(big, nullptr) << c.name;
    ASSERT_TRUE(big->notes) << c.name;
    EXPECT_EQ(big->notes->size(), *c.kept) << c.name;
    EXPECT_EQ(*big->notes, most) << c.name;
    EXPECT_EQ(read->skipped_invalid, 0) << c.name;
  }
}

// The to-do's own lines named `name` (not an alarm's), each as written: its physical lines with
// their CRLFs.
std::vector<std::string> own_lines_as_written(const std::string& text, const std::string& uid,
                                              const std::string& name) {
  std::vector<std::string> todo_lines;  // physical, of the to-do with `uid`
  std::vector<std::string> current;
  bool in_todo = false, found = false;
  int depth = 0;  // components open inside the to-do
  for (const auto& line : physical_lines(text)) {
    if (line == "BEGIN:VTODO" && !in_todo) {
      in_todo = true;
      current.clear();
      continue;
    }
    if (!in_todo) continue;
    if (line == "END:VTODO" && depth == 0) {
      in_todo = false;
      if (found) break;
      continue;
    }
    if (line.rfind("BEGIN:", 0) == 0) ++depth;
    if (line.rfind("END:", 0) == 0) --depth;
    if (depth == 0 && line.rfind("END:", 0) != 0) current.push_back(line);
    if (depth == 0 && line == "UID:" + uid) found = true;
  }
  if (found) todo_lines = current;
  std::vector<std::string> out;
  for (const auto& line : todo_lines) {
    if (line[0] == ' ' || line[0] == '\t') {
      if (!out.empty() && !out.back().empty()) out.back() += line + "\r\n";
      continue;
    }
    const bool named = line.rfind(name + ":", 0) == 0 || line.rfind(name + ";", 0) == 0;
    if (named) {
      out.push_back(line + "\r\n");
    } else if (!out.empty() && !out.back().empty()) {
      out.push_back("");  // ends the line before: its folds are not this one's
    }
  }
  out.erase(std::remove(out.begin(), out.end(), ""), out.end());
  return out;
}

Json as_task(const ImportedTask& t) {
  Json out = task(*t.id, t.title, t.date ? Json(*t.date) : Json(nullptr), t.completed,
                  t.created_at_ms.value_or(1765000000000), t.order_index.value_or(1),
                  t.date ? Json(*t.date) : Json(nullptr));
  out = timed(out, t.time, t.remind);
  out["notes"] = t.notes ? Json(*t.notes) : Json(nullptr);
  return out;
}

// Another app's to-do changed here: the notes replace its own first DESCRIPTION, which takes its
// parameters along, or leave it exactly as it came; its alarms' DESCRIPTIONs, X-ALT-DESC and the
// rest stay as they came either way.
TEST(ICalNotes, UpdatesTouchOnlyTheTodosOwnDescription) {
  ScopedTimeZone zone("Europe/Berlin");
  const struct {
    const char* file;
    const char* uid;
    size_t descriptions;  // its own
  } todos[] = {
      {"multiline.ics", "multiline-1", 1},
      {"multiline.ics", "multiline-2", 1},
      {"altrep.ics", "altrep-1", 1},
      {"alarm-description.ics", "alarm-only-1", 0},
      {"alarm-description.ics", "alarm-and-own-2", 1},
      {"empty-description.ics", "empty-1", 1},
      {"empty-description.ics", "blank-2", 1},
  };
  const std::string fresh = "新的备注, 第一行\n第二行; 带分号 \\ 和反斜杠";
  const struct {
    const char* name;
    bool retitle;
    std::optional<std::string> notes;  // none: the to-do's own notes stay
    bool take_off = false;
  } changes[] = {
      {"retitled, the notes as they were", true, std::nullopt},
      {"new notes", false, fresh},
      {"the notes taken off", false, std::nullopt, true},
  };
  for (const auto& t : todos) {
    const std::string text = read_notes_fixture(t.file);
    const auto read = read_icalendar(text);
    ASSERT_TRUE(read.ok()) << t.file << ": " << read.error();
    const ImportedTask* theirs = task_with_id(*read, t.uid);
    ASSERT_NE(theirs, nullptr) << t.uid;
    const Json before = as_task(*theirs);
    const auto descriptions = own_lines_as_written(text, t.uid, "DESCRIPTION");
    const auto alternatives = own_lines_as_written(text, t.uid, "X-ALT-DESC");
    ASSERT_EQ(descriptions.size(), t.descriptions) << t.uid;
    for (const auto& c : changes) {
      const std::string where = std::string(t.uid) + ", " + c.name;
      Json after = c.retitle ? with(before, "title", "改过的标题") : before;
      if (c.notes) after["notes"] = *c.notes;
      if (c.take_off) after["notes"] = nullptr;
      const bool notes_stay = after["notes"] == before["notes"];

      auto updated = update_vtodo(text, before, after, 1765900000000);
      ASSERT_TRUE(updated.ok()) << where << ": " << updated.error();
      EXPECT_EQ(alarm_blocks(*updated), alarm_blocks(text)) << where;
      EXPECT_EQ(own_lines_as_written(*updated, t.uid, "X-ALT-DESC"), alternatives) << where;
      const auto now = own_lines_as_written(*updated, t.uid, "DESCRIPTION");
      if (notes_stay) {
        EXPECT_EQ(now, descriptions) << where << ": as it came, byte for byte\n" << *updated;
      } else if (after["notes"].is_null()) {
        EXPECT_TRUE(now.empty()) << where << "\n" << *updated;
      } else {
        ASSERT_EQ(now.size(), 1u) << where << "\n" << *updated;
        const auto unfolded = unfolded_lines(now[0]);
        ASSERT_EQ(unfolded.size(), 1u) << where;
        EXPECT_EQ(unfolded[0].rfind("DESCRIPTION:", 0), 0u) << where << ": no old parameters";
        EXPECT_EQ(unescape_text(unfolded[0].substr(12)), fresh) << where;
      }
      const auto back = read_icalendar(*updated);
      ASSERT_TRUE(back.ok()) << where << ": " << back.error();
      const ImportedTask* mine = task_with_id(*back, t.uid);
      ASSERT_NE(mine, nullptr) << where;
      EXPECT_EQ(mine->title, after["title"].get<std::string>()) << where;
      EXPECT_EQ(as_task(*mine)["notes"], after["notes"]) << where;
      EXPECT_EQ(back->tasks.size(), read->tasks.size()) << where;
    }
  }

  // New notes take the old DESCRIPTION's place, ahead of the X-ALT-DESC that followed it.
  const std::string text = read_notes_fixture("altrep.ics");
  const auto read = read_icalendar(text);
  ASSERT_TRUE(read.ok());
  const Json before = as_task(read->tasks.at(0));
  auto updated = update_vtodo(text, before, with(before, "notes", fresh), 1765900000000);
  ASSERT_TRUE(updated.ok()) << updated.error();
  const auto lines = todo_lines(*updated).at(0);
  const auto at = [&lines](const std::string& prefix) {
    return std::find_if(lines.begin(), lines.end(),
                        [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }) -
           lines.begin();
  };
  EXPECT_LT(at("DESCRIPTION:"), at("X-ALT-DESC")) << *updated;
  EXPECT_LT(at("SUMMARY:"), at("DESCRIPTION:")) << *updated;
}

// --- Bridge --------------------------------------------------------------------------------

class ICalBridgeTest : public ::testing::Test {
 protected:
  // Registers the calendar's commands on a bridge of its own for each test, so the tests go
  // through names and JSON arguments as the page does. Members are destroyed in reverse order, so
  // the bridge with the registered operations goes before the calendar they came from.
  ICalBridgeTest() { calendar_.register_operations(bridge_); }
  ICalendar calendar_;
  Bridge bridge_;
};

TEST_F(ICalBridgeTest, BuildsAndParsesTheWayThePageCalls) {
  const Json tasks = Json::array({with(task("a", "写周报", 20454, true, 1734250000123, 2.5, 20452),
                                       "notes", "给团队, 周五前\n附上数据"),
                                  task("b", "someday", nullptr, false, 5000, 1, nullptr)});
  const int64_t before = g_get_real_time() / G_USEC_PER_SEC;
  const auto built = call(bridge_, "ics_build", Json{{"tasks", tasks}});
  const int64_t after = g_get_real_time() / G_USEC_PER_SEC;
  ASSERT_TRUE(built.ok) << built.error;
  ASSERT_TRUE(built.value["text"].is_string());
  const std::string text = built.value["text"];
  const auto stamp = value_of(todo_lines(text).at(0), "DTSTAMP");
  ASSERT_TRUE(stamp.has_value());
  struct tm when {};
  ASSERT_NE(strptime(stamp->c_str(), "%Y%m%dT%H%M%SZ", &when), nullptr) << *stamp;
  const int64_t stamped = timegm(&when);
  EXPECT_GE(stamped, before) << "DTSTAMP is the time of the call";
  EXPECT_LE(stamped, after);

  const auto parsed = call(bridge_, "ics_parse", Json{{"text", text}});
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(parsed.value, Json::parse(R"({
    "tasks": [
      {"id": "a", "title": "写周报", "date": 20454, "completed": true, "createdAt": 1734250000000,
       "orderIndex": 2.5, "originalDate": 20452, "sortOrder": 1, "rule": null, "seriesId": null,
       "time": null, "remind": null, "notes": "给团队, 周五前\n附上数据"},
      {"id": "b", "title": "someday", "date": null, "completed": false, "createdAt": 5000,
       "orderIndex": 1.0, "originalDate": null, "sortOrder": 1, "rule": null, "seriesId": null,
       "time": null, "remind": null, "notes": null}],
    "overrides": [],
    "skipped": {"events": 0, "other": 0, "invalid": 0},
    "recurring": 0})"));

  const auto sparse = call(
      bridge_, "ics_parse",
      Json{
          {"text",
           calendar("BEGIN:VTODO\r\nSUMMARY:只有标题\r\nEND:VTODO\r\nBEGIN:VEVENT\r\nEND:VEVENT\r\n"
                    "BEGIN:VTODO\r\nUID:r\r\nRRULE:FREQ=DAILY\r\nSUMMARY:每天\r\nEND:VTODO\r\n"
                    "BEGIN:VJOURNAL\r\nEND:VJOURNAL\r\nBEGIN:VTODO\r\nUID:x\r\nEND:VTODO\r\n")}});
  ASSERT_TRUE(sparse.ok) << sparse.error;
  EXPECT_EQ(sparse.value, Json::parse(R"({
    "tasks": [
      {"id": null, "title": "只有标题", "date": null, "completed": false, "createdAt": null,
       "orderIndex": null, "originalDate": null, "sortOrder": null, "rule": null,
       "seriesId": null, "time": null, "remind": null, "notes": null},
      {"id": "r", "title": "每天", "date": null, "completed": false, "createdAt": null,
       "orderIndex": null, "originalDate": null, "sortOrder": null, "rule": null,
       "seriesId": null, "time": null, "remind": null, "notes": null}],
    "overrides": [],
    "skipped": {"events": 1, "other": 1, "invalid": 1},
    "recurring": 1})"));

  const auto separate = call(bridge_, "ics_parse",
                             Json{{"text", calendar("BEGIN:VTODO\r\nUID:s\r\nSUMMARY:跑步\r\n"
                                                    "RECURRENCE-ID;VALUE=DATE:20270105\r\n"
                                                    "STATUS:COMPLETED\r\nEND:VTODO\r\n"
                                                    "BEGIN:VTODO\r\nUID:d\r\nSUMMARY:一次\r\n"
                                                    "DUE;VALUE=DATE:20270105\r\nSTATUS:COMPLETED\r\n"
                                                    "X-LUMARO-SERIES:s\r\nEND:VTODO\r\n"
                                                    "BEGIN:VTODO\r\nUID:w\r\nSUMMARY:每周\r\n"
                                                    "DTSTART;VALUE=DATE:20270105\r\n"
                                                    "RRULE:FREQ=WEEKLY\r\nEND:VTODO\r\n")}});
  ASSERT_TRUE(separate.ok) << separate.error;
  EXPECT_EQ(separate.value["overrides"],
            Json::parse(R"([{"uid": "s", "day": 20823, "completed": true}])"));
  ASSERT_EQ(separate.value["tasks"].size(), 2u);
  EXPECT_EQ(separate.value["tasks"][0]["seriesId"], "s");
  EXPECT_EQ(separate.value["tasks"][0]["rule"], nullptr);
  EXPECT_EQ(separate.value["tasks"][1]["rule"], "FREQ=WEEKLY");
  EXPECT_EQ(separate.value["tasks"][1]["date"], 20823);

  // The default reminder time comes with the call; a timed task's comes from its time.
  ScopedTimeZone zone("UTC0");
  Json reminded = task("c", "晨跑", day_number(2026, 12, 17), false, 5000, 1, nullptr);
  reminded["remind"] = 0;
  const auto early = call(bridge_, "ics_build",
                          Json{{"tasks", Json::array({reminded})}, {"reminderTime", "07:30"}});
  ASSERT_TRUE(early.ok) << early.error;
  EXPECT_NE(early.value["text"].get<std::string>().find(
                "TRIGGER;VALUE=DATE-TIME:20261217T073000Z"),
            std::string::npos)
      << early.value["text"];
  const auto timed = call(bridge_, "ics_parse", Json{{"text", early.value["text"]}});
  ASSERT_TRUE(timed.ok) << timed.error;
  EXPECT_EQ(timed.value["tasks"][0]["time"], nullptr);
  EXPECT_EQ(timed.value["tasks"][0]["remind"], 0);
}

// Failures have to reach the page as text in the answer. Arguments of the wrong kind are reported
// by the bridge operation with the argument's name; errors in the content are passed on in the
// words of the reader or writer.
TEST_F(ICalBridgeTest, AnswersErrorsAsText) {
  // The default reminder time must be text in the form of a clock time within the day: both
  // "25:00" and the number 540 are refused, although the writer itself counts in minutes. The task
  // that has only an id is reported for its title, the first member missing.
  struct {
    const char* cmd;
    Json args;
    const char* error;
  } cases[] = {
      {"ics_build", Json::object(), "invalid argument `tasks` for ics_build"},
      {"ics_build", Json{{"tasks", "a"}}, "invalid argument `tasks` for ics_build"},
      {"ics_build", Json{{"tasks", Json::array({Json{{"id", "a"}}})}}, "tasks[0]: `title`"},
      {"ics_build", Json{{"tasks", Json::array()}, {"reminderTime", "25:00"}},
       "invalid argument `reminderTime` for ics_build"},
      {"ics_build", Json{{"tasks", Json::array()}, {"reminderTime", 540}},
       "invalid argument `reminderTime` for ics_build"},
      {"ics_parse", Json::object(), "invalid argument `text` for ics_parse"},
      {"ics_parse", Json{{"text", 5}}, "invalid argument `text` for ics_parse"},
      {"ics_parse", Json{{"text", "hello"}}, "不是日历文件：第 1 行应为 BEGIN:VCALENDAR。"},
      {"ics_parse", Json{{"text", calendar("BEGIN:VTODO\r\n")}},
       "第 4 行：BEGIN:VTODO 没有对应的 END"},
  };
  for (const auto& c : cases) {
    const auto answer = call(bridge_, c.cmd, c.args);
    // The command and its arguments are printed, as several cases share a command.
    ASSERT_FALSE(answer.ok) << c.cmd << " " << c.args.dump();
    EXPECT_NE(answer.error.find(c.error), std::string::npos)
        << c.cmd << " " << c.args.dump() << ": " << answer.error;
  }
}

}  // namespace
}  // namespace lumaro
