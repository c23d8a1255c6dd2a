// Recurring to-dos in a sync pass: a series made and completed here goes up as one master that
// moves forward, another app's moved master and its kept-apart or in-resource overrides come
// down as one series, and a completed occurrence kept as a resource of its own moves the series.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "storage/backups.h"
#include "storage/recurrence.h"
#include "sync_pass_support.h"

namespace lumaro {
namespace {

using namespace lumaro::testing;

// The local day at kNow, as the pass counts today.
int64_t today() {
  using namespace std::chrono;
  const LocalDate d = local_date_of(kNow);
  return sys_days{year{d.year} / month{static_cast<unsigned>(d.month)} /
                  day{static_cast<unsigned>(d.day)}}
      .time_since_epoch()
      .count();
}

// A day number as a DATE value: YYYYMMDD.
std::string ymd(int64_t day_number) {
  using namespace std::chrono;
  const year_month_day d{sys_days{days{day_number}}};
  char text[9];
  std::snprintf(text, sizeof text, "%04d%02u%02u", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
  return text;
}

const std::string kHead = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other app//EN\r\n";
const std::string kTail = "END:VCALENDAR\r\n";

// Another app's series: one master on `day` repeating by `rule`, with `more` inside it.
std::string master_todo(const std::string& uid, int64_t day, const std::string& rule,
                        const std::string& more = "") {
  return "BEGIN:VTODO\r\nUID:" + uid +
         "\r\nDTSTAMP:20251201T000000Z\r\nSUMMARY:健身\r\nDTSTART;VALUE=DATE:" + ymd(day) +
         "\r\nDUE;VALUE=DATE:" + ymd(day) + "\r\nRRULE:" + rule + "\r\nSTATUS:NEEDS-ACTION\r\n" +
         more + "END:VTODO\r\n";
}

// Another app's change to one occurrence of the series `uid`.
std::string override_todo(const std::string& uid, int64_t day, bool completed) {
  return "BEGIN:VTODO\r\nUID:" + uid +
         "\r\nDTSTAMP:20251201T000000Z\r\nRECURRENCE-ID;VALUE=DATE:" + ymd(day) +
         "\r\nSUMMARY:健身\r\nDUE;VALUE=DATE:" + ymd(day) + "\r\n" +
         (completed ? "STATUS:COMPLETED\r\nCOMPLETED:20251201T080000Z\r\n"
                    : "STATUS:NEEDS-ACTION\r\n") +
         "END:VTODO\r\n";
}

// The VTODO blocks of a calendar, in order.
std::vector<std::string> vtodos(const std::string& ics) {
  std::vector<std::string> out;
  size_t at = 0;
  for (std::string block; !(block = between(ics, "BEGIN:VTODO", "END:VTODO", &at)).empty();) {
    out.push_back(block);
  }
  return out;
}

// The one VTODO of a calendar without a RECURRENCE-ID; empty when there is not exactly one.
std::string master_of(const std::string& ics) {
  std::string master;
  int count = 0;
  for (const std::string& block : vtodos(ics)) {
    if (!contains(block, "RECURRENCE-ID")) {
      master = block;
      ++count;
    }
  }
  return count == 1 ? master : std::string();
}

class SyncSeries : public SyncPass {
 protected:
  // Completes the series' current occurrence as the page does, in one batch of plain writes
  // that the triggers queue: a completed copy on the occurrence's day, and the series moved on
  // to its next occurrence with one fewer left (or, with none left, completed). Answers the
  // series as it was.
  Task complete_here(const std::string& id, const std::string& copy_id) {
    const auto series = task(id);
    EXPECT_TRUE(series && series->rule);
    if (!series || !series->rule) return Task{};
    const int64_t day = *occurrence_day(*series);
    auto step = step_series(*series->rule, day, std::max(day, today()));
    EXPECT_TRUE(step) << (step ? "" : step.error());
    Task copy = *series;
    copy.id = copy_id;
    copy.completed = true;
    copy.date = day;
    copy.original_date = day;
    copy.rule.reset();
    copy.series_id = id;
    Task moved = *series;
    if (step && step->next) {
      moved.date = moved.original_date = step->next;
      moved.rule = step->rule;
    } else {
      moved.completed = true;
    }
    run("BEGIN");
    add(copy);
    add(moved);
    run("COMMIT");
    return *series;
  }

  // "METHOD path" of the requests from index `from` on that read or write member `name`.
  std::vector<std::string> touching(size_t from, const std::string& name) {
    std::vector<std::string> out;
    const auto seen = list_.seen();
    for (size_t i = from; i < seen.size(); ++i) {
      if (seen[i].path == "/cal/" + name || contains(seen[i].body, "/cal/" + name + "<")) {
        out.push_back(seen[i].method + " " + seen[i].path);
      }
    }
    return out;
  }

  // "METHOD path" of the writes (PUT, DELETE) from index `from` on.
  std::vector<std::string> writes_since(size_t from) {
    std::vector<std::string> out;
    for (const std::string& r : requests_since(from)) {
      if (r.rfind("PUT ", 0) == 0 || r.rfind("DELETE ", 0) == 0) out.push_back(r);
    }
    return out;
  }

  int64_t kept_overrides() {
    auto rows = sql_query(db(), "SELECT COUNT(*) FROM sync_overrides");
    EXPECT_TRUE(rows) << (rows ? "" : rows.error());
    return rows ? sql_integer(rows->front()[0]).value_or(-1) : -1;
  }
};

// --- A series made here ------------------------------------------------------------------------

// A series goes up as one master; completing an occurrence sends a new completed to-do that names
// its series and moves the master on without completing it; undo puts the master back and takes
// the completed to-do away.
TEST_F(SyncSeries, CompletingHereMovesTheMasterAndUndoPutsItBack) {
  const int64_t day = today() + 7;
  Task gym = planned("gym", "健身");
  gym.date = gym.original_date = day;
  gym.rule = "FREQ=WEEKLY;COUNT=3";
  add(gym);
  ASSERT_EQ(good_pass().uploaded, 1);
  ASSERT_EQ(list_.size(), 1u);
  const std::string made = master_of(*list_.ics("gym.ics"));
  ASSERT_EQ(vtodos(*list_.ics("gym.ics")).size(), 1u);
  EXPECT_TRUE(contains(made, "RRULE:FREQ=WEEKLY;COUNT=3\r\n")) << made;
  EXPECT_TRUE(contains(made, "DTSTART;VALUE=DATE:" + ymd(day) + "\r\n")) << made;
  EXPECT_TRUE(contains(made, "DUE;VALUE=DATE:" + ymd(day) + "\r\n")) << made;

  const Task before = complete_here("gym", "gym-done");
  size_t from = list_.seen().size();
  EXPECT_EQ(good_pass().uploaded, 2);
  EXPECT_EQ(pending_changes(db()), 0);
  EXPECT_EQ(writes_since(from),
            (std::vector<std::string>{"PUT /cal/gym-done.ics", "PUT /cal/gym.ics"}));
  const std::string copy = list_.ics("gym-done.ics").value_or("");
  ASSERT_EQ(vtodos(copy).size(), 1u) << copy;
  EXPECT_TRUE(contains(copy, "STATUS:COMPLETED")) << copy;
  EXPECT_TRUE(contains(copy, "X-LUMARO-SERIES:gym\r\n")) << copy;
  EXPECT_TRUE(contains(copy, "DUE;VALUE=DATE:" + ymd(day) + "\r\n")) << copy;
  EXPECT_FALSE(contains(copy, "RRULE")) << copy;
  const std::string moved = master_of(*list_.ics("gym.ics"));
  EXPECT_TRUE(contains(moved, "RRULE:FREQ=WEEKLY;COUNT=2\r\n")) << moved;
  EXPECT_TRUE(contains(moved, "DTSTART;VALUE=DATE:" + ymd(day + 7) + "\r\n")) << moved;
  EXPECT_TRUE(contains(moved, "DUE;VALUE=DATE:" + ymd(day + 7) + "\r\n")) << moved;
  EXPECT_FALSE(contains(moved, "STATUS:COMPLETED")) << moved;
  EXPECT_FALSE(contains(moved, "\r\nCOMPLETED:")) << moved;

  // The next pass reads its own writes back as they are.
  good_pass();
  EXPECT_EQ(titles().size(), 2u);
  EXPECT_EQ(task("gym")->date, day + 7);

  // Undo: the rows as they were, in one batch.
  run("BEGIN");
  run("DELETE FROM tasks WHERE id = 'gym-done'");
  add(before);
  run("COMMIT");
  from = list_.seen().size();
  EXPECT_EQ(good_pass().uploaded, 2);
  EXPECT_EQ(pending_changes(db()), 0);
  EXPECT_EQ(writes_since(from),
            (std::vector<std::string>{"DELETE /cal/gym-done.ics", "PUT /cal/gym.ics"}));
  EXPECT_FALSE(list_.ics("gym-done.ics"));
  const std::string back = master_of(*list_.ics("gym.ics"));
  EXPECT_TRUE(contains(back, "RRULE:FREQ=WEEKLY;COUNT=3\r\n")) << back;
  EXPECT_TRUE(contains(back, "DTSTART;VALUE=DATE:" + ymd(day) + "\r\n")) << back;
  EXPECT_TRUE(contains(back, "DUE;VALUE=DATE:" + ymd(day) + "\r\n")) << back;
  EXPECT_FALSE(contains(back, "STATUS:COMPLETED")) << back;
}

// --- Another app's series ---------------------------------------------------------------------

// Another app that completes an occurrence by moving its master on (later DTSTART and DUE, one
// fewer left) leaves one series here, on its new day; nothing goes back up.
TEST_F(SyncSeries, AMasterMovedElsewhereComesDownOnItsNewDay) {
  const int64_t day = today() + 7;
  list_.store("gym.ics", kHead + master_todo("gym", day, "FREQ=WEEKLY;COUNT=3") + kTail);
  good_pass();
  ASSERT_TRUE(task("gym"));
  ASSERT_EQ(task("gym")->date, day);

  list_.store(
      "gym.ics",
      kHead + master_todo("gym", day + 7, "FREQ=WEEKLY;COUNT=2", "X-OTHER-APP:1\r\n") + kTail);
  const size_t from = list_.seen().size();
  const PassReport report = good_pass();
  EXPECT_EQ(report.uploaded, 0);
  EXPECT_TRUE(report.skipped.empty());
  EXPECT_EQ(titles(), std::vector<std::string>{"健身"}) << "one series, not two";
  const auto gym = task("gym");
  ASSERT_TRUE(gym);
  EXPECT_EQ(gym->date, day + 7);
  EXPECT_EQ(gym->original_date, day + 7);
  EXPECT_EQ(gym->rule, "FREQ=WEEKLY;COUNT=2");
  EXPECT_FALSE(gym->completed);
  EXPECT_EQ(pending_changes(db()), 0);
  EXPECT_EQ(writes_since(from), std::vector<std::string>{});
}

// Another app keeps a completed occurrence inside the master's resource and a rule part this
// program does not offer; completing the next occurrence here keeps both on the server.
TEST_F(SyncSeries, CompletingHereKeepsAnotherAppsOverrideAndRuleParts) {
  // The last weekday of each month, from 2026-12-31; that one is done already.
  const int64_t first = 20818;  // 2026-12-31
  const std::string rule = "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1;COUNT=4";
  list_.store("gym.ics",
              kHead + master_todo("gym", first, rule) + override_todo("gym", first, true) + kTail);
  good_pass();
  const auto pulled = task("gym");
  ASSERT_TRUE(pulled);
  ASSERT_EQ(titles(), std::vector<std::string>{"健身"});
  EXPECT_EQ(pulled->date, 20847) << "2027-01-29, past the completed occurrence";
  EXPECT_EQ(pulled->rule, "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1;COUNT=3");

  complete_here("gym", "gym-done");
  EXPECT_EQ(good_pass().uploaded, 2);
  EXPECT_EQ(pending_changes(db()), 0);
  const std::string ics = list_.ics("gym.ics").value_or("");
  const std::string master = master_of(ics);
  ASSERT_FALSE(master.empty()) << ics;
  EXPECT_TRUE(contains(master, "BYSETPOS=-1")) << master;
  EXPECT_TRUE(contains(master, "COUNT=2")) << master;
  EXPECT_TRUE(contains(master, "DUE;VALUE=DATE:20270226\r\n")) << master;
  EXPECT_FALSE(contains(master, "STATUS:COMPLETED")) << master;
  ASSERT_EQ(vtodos(ics).size(), 2u) << "the override stays: " << ics;
  EXPECT_TRUE(contains(ics, "RECURRENCE-ID;VALUE=DATE:20261231\r\n")) << ics;
  EXPECT_TRUE(contains(list_.ics("gym-done.ics").value_or(""), "X-LUMARO-SERIES:gym"));
}

// --- A completed occurrence kept as a resource of its own ---------------------------------------

struct OverrideCase {
  const char* name;
  const char* rule;
  int64_t occurrence;  // the series' current occurrence, in days from today
  const char* uid;     // the override's series
  int64_t day;         // the occurrence it changes, in days from today
  bool completed;
  // What the series becomes: its day from today (none: as it was), rule, and whether it ended.
  std::optional<int64_t> moved_to;
  const char* rule_after;
  bool ended;
};

void PrintTo(const OverrideCase& c, std::ostream* os) { *os << c.name; }

class SyncSeriesOverride : public SyncSeries,
                           public ::testing::WithParamInterface<std::tuple<OverrideCase, bool>> {};

// The override moves the series (here and the server's master) only when it completes the
// series' current occurrence; whether it comes in the same pass before or after its master. It
// is no task and not skipped, and is not read again while it is unchanged.
TEST_P(SyncSeriesOverride, MovesTheSeriesOnlyForItsCurrentOccurrence) {
  const auto& [c, override_first] = GetParam();
  const int64_t occurrence = today() + c.occurrence;
  const std::string master = kHead + master_todo("gym", occurrence, c.rule) + kTail;
  const std::string occ = kHead + override_todo(c.uid, today() + c.day, c.completed) + kTail;
  if (override_first) list_.store("gym-occ.ics", occ);
  list_.store("gym.ics", master);
  if (!override_first) list_.store("gym-occ.ics", occ);

  const PassReport report = good_pass();
  EXPECT_TRUE(report.skipped.empty());
  EXPECT_EQ(titles(), std::vector<std::string>{"健身"}) << "the override is no task";
  EXPECT_EQ(pending_changes(db()), 0);
  const auto gym = task("gym");
  ASSERT_TRUE(gym);
  const int64_t expected_day = c.moved_to ? today() + *c.moved_to : occurrence;
  EXPECT_EQ(gym->date, expected_day);
  EXPECT_EQ(gym->original_date, expected_day);
  EXPECT_EQ(gym->rule, c.rule_after);
  EXPECT_EQ(gym->completed, c.ended);
  const std::string on_server = master_of(list_.ics("gym.ics").value_or(""));
  if (c.moved_to || c.ended) {
    EXPECT_EQ(report.uploaded, 1) << "the series goes up";
    EXPECT_TRUE(contains(on_server, "DUE;VALUE=DATE:" + ymd(expected_day) + "\r\n")) << on_server;
    EXPECT_TRUE(contains(on_server, std::string("RRULE:") + c.rule_after + "\r\n")) << on_server;
    EXPECT_EQ(contains(on_server, "STATUS:COMPLETED"), c.ended) << on_server;
  } else {
    EXPECT_EQ(report.uploaded, 0);
    EXPECT_EQ(list_.ics("gym.ics"), master);
  }
  EXPECT_EQ(list_.ics("gym-occ.ics"), occ) << "the override itself is left as it is";

  // A full listing names it again, unchanged: it is not fetched, and changes nothing.
  list_.forget_tokens(403);
  const size_t from = list_.seen().size();
  const PassReport again = good_pass();
  EXPECT_TRUE(again.skipped.empty());
  EXPECT_EQ(again.applied, 0);
  EXPECT_EQ(touching(from, "gym-occ.ics"), std::vector<std::string>{});
  EXPECT_EQ(task("gym")->date, expected_day);
}

const OverrideCase kOverrideCases[] = {
    {"CurrentCompleted", "FREQ=WEEKLY;COUNT=3", 7, "gym", 7, true, 14, "FREQ=WEEKLY;COUNT=2",
     false},
    {"LastCompleted", "FREQ=WEEKLY;COUNT=1", 7, "gym", 7, true, std::nullopt, "FREQ=WEEKLY;COUNT=1",
     true},
    // Done late: the next occurrence is the first after today, as a completion here.
    {"OverdueCompleted", "FREQ=DAILY;COUNT=10", -3, "gym", -3, true, 1, "FREQ=DAILY;COUNT=9",
     false},
    {"AnotherDay", "FREQ=WEEKLY;COUNT=3", 7, "gym", 14, true, std::nullopt, "FREQ=WEEKLY;COUNT=3",
     false},
    {"Open", "FREQ=WEEKLY;COUNT=3", 7, "gym", 7, false, std::nullopt, "FREQ=WEEKLY;COUNT=3", false},
    {"SeriesNotHere", "FREQ=WEEKLY;COUNT=3", 7, "swim", 7, true, std::nullopt,
     "FREQ=WEEKLY;COUNT=3", false},
};

INSTANTIATE_TEST_SUITE_P(Overrides, SyncSeriesOverride,
                         ::testing::Combine(::testing::ValuesIn(kOverrideCases), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "BeforeItsMaster" : "AfterItsMaster");
                         });

// The series changed here too: the move and the local change go up together; a later removal
// of the override from the server only forgets it.
TEST_F(SyncSeries, AnOverrideMergesWithALocalChangeAndIsForgottenWhenRemoved) {
  const int64_t day = today() + 7;
  list_.store("gym.ics", kHead + master_todo("gym", day, "FREQ=WEEKLY;COUNT=3") + kTail);
  good_pass();
  run("UPDATE tasks SET title = '去健身房' WHERE id = 'gym'");
  list_.store("gym-occ.ics", kHead + override_todo("gym", day, true) + kTail);

  EXPECT_EQ(good_pass().uploaded, 1);
  EXPECT_EQ(pending_changes(db()), 0);
  const auto gym = task("gym");
  ASSERT_TRUE(gym);
  EXPECT_EQ(gym->title, "去健身房");
  EXPECT_EQ(gym->date, day + 7);
  const std::string master = master_of(list_.ics("gym.ics").value_or(""));
  EXPECT_TRUE(contains(master, "SUMMARY:去健身房\r\n")) << master;
  EXPECT_TRUE(contains(master, "DUE;VALUE=DATE:" + ymd(day + 7) + "\r\n")) << master;
  EXPECT_EQ(kept_overrides(), 1);

  list_.remove("gym-occ.ics");
  const PassReport report = good_pass();
  EXPECT_EQ(report.applied, 0);
  EXPECT_EQ(report.uploaded, 0);
  EXPECT_EQ(kept_overrides(), 0);
  EXPECT_EQ(task("gym"), gym);
}

// A series that arrives a pass after its completed occurrence (its fetch failed the first time)
// still moves on: the override is not read again, but it is remembered.
TEST_F(SyncSeries, AnOverrideReadBeforeItsSeriesCountsWhenTheSeriesArrives) {
  const int64_t day = today() + 7;
  list_.store("gym-occ.ics", kHead + override_todo("gym", day, true) + kTail);
  list_.store("gym.ics", kHead + master_todo("gym", day, "FREQ=WEEKLY;COUNT=3") + kTail);
  list_.leave_out_of_multiget("gym.ics", 500);
  const PassReport first = good_pass();
  ASSERT_FALSE(task("gym"));
  ASSERT_EQ(first.skipped.size(), 1u) << "the master, until it can be fetched";

  list_.intercept(nullptr);
  const size_t from = list_.seen().size();
  const PassReport second = good_pass();
  EXPECT_TRUE(second.skipped.empty());
  EXPECT_EQ(touching(from, "gym-occ.ics"), std::vector<std::string>{});
  const auto gym = task("gym");
  ASSERT_TRUE(gym);
  EXPECT_EQ(gym->date, day + 7);
  EXPECT_EQ(gym->rule, "FREQ=WEEKLY;COUNT=2");
  EXPECT_EQ(second.uploaded, 1);
  EXPECT_TRUE(contains(master_of(list_.ics("gym.ics").value_or("")),
                       "DUE;VALUE=DATE:" + ymd(day + 7) + "\r\n"));
}

// --- Other apps' files ------------------------------------------------------------------------

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(LUMARO_SOURCE_DIR) + "/tests/fixtures/recurring/" + name,
                   std::ios::binary);
  EXPECT_TRUE(in) << "no fixture " << name;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct FixtureCase {
  const char* name;
  std::vector<const char*> files;  // the resources one series is kept as
  const char* id;
  const char* day;  // YYYYMMDD; null where it depends on the process's time zone
  const char* rule;
  bool moves;  // a completed occurrence kept apart moves the series, which goes up
};

void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.name; }

class SyncSeriesFixture : public SyncSeries, public ::testing::WithParamInterface<FixtureCase> {};

// Each syncs as exactly one series on its current occurrence, nothing left alone, and stays one
// on a later full listing.
TEST_P(SyncSeriesFixture, SyncsAsOneSeries) {
  const FixtureCase& c = GetParam();
  for (const char* file : c.files) list_.store(file, fixture(file));
  const PassReport report = good_pass();
  EXPECT_TRUE(report.skipped.empty());
  EXPECT_EQ(report.uploaded, c.moves ? 1 : 0);
  ASSERT_EQ(titles().size(), 1u) << "one series, not doubled";
  const auto series = task(c.id);
  ASSERT_TRUE(series);
  EXPECT_EQ(series->rule, c.rule);
  EXPECT_FALSE(series->completed);
  if (c.day) EXPECT_EQ(ymd(series->date.value_or(0)), c.day);
  if (c.moves) {
    const std::string master = master_of(list_.ics(c.files[0]).value_or(""));
    EXPECT_TRUE(contains(master, std::string("DUE;VALUE=DATE:") + c.day + "\r\n")) << master;
    EXPECT_TRUE(contains(master, std::string("RRULE:") + c.rule + "\r\n")) << master;
  }

  list_.forget_tokens(403);
  EXPECT_TRUE(good_pass().skipped.empty());
  EXPECT_EQ(titles().size(), 1u);
  EXPECT_EQ(task(c.id), series);
  EXPECT_EQ(pending_changes(db()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Recurring, SyncSeriesFixture,
    ::testing::Values(FixtureCase{"MovedMasterCount",
                                  {"moved-master-count.ics"},
                                  "7d3c1f52-moved-master",
                                  "20270118",
                                  "FREQ=WEEKLY;BYDAY=MO;COUNT=3",
                                  false},
                      // Past the occurrence completed in the resource, with one fewer left.
                      FixtureCase{"OverrideInResource",
                                  {"override-in-resource.ics"},
                                  "weekly-review-20270104",
                                  nullptr,
                                  "FREQ=WEEKLY;COUNT=4",
                                  false},
                      FixtureCase{"OverrideKeptApart",
                                  {"override-master.ics", "override-separate.ics"},
                                  "daily-stretch",
                                  "20270106",
                                  "FREQ=DAILY;COUNT=9",
                                  true},
                      FixtureCase{
                          "CustomParts",
                          {"custom-parts.ics"},
                          "month-end-report",
                          "20270129",
                          "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1;BYHOUR=17;WKST=SU;COUNT=6",
                          false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumaro
