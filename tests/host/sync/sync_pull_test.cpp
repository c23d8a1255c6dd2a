// The pull side of a sync pass against a task list held by a small fake CalDAV server: members
// that cannot be read, UIDs at the edge of what a task takes, two members with one UID, and
// listings and fetches that come back incomplete.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "sync_pass_support.h"

namespace lumaro {
namespace {

using namespace lumaro::testing;

// A calendar with one to-do, its UID line's value as the file carries it.
std::string raw_todo(const std::string& uid, const std::string& title) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other app//EN\r\nBEGIN:VTODO\r\nUID:" + uid +
         "\r\nDTSTAMP:20251201T000000Z\r\nSUMMARY:" + title + "\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";
}

// A calendar over the reader's size limit, well formed otherwise; still over it once the XML
// around it has made each CR LF an LF.
std::string oversized_todo() {
  std::string ics =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other app//EN\r\nBEGIN:VTODO\r\nUID:big\r\n"
      "DTSTAMP:20251201T000000Z\r\nSUMMARY:大\r\n";
  const std::string line = "X-FILL:" + std::string(1000, 'a') + "\r\n";
  while (ics.size() <= kMaxIcsBytes + (64u << 10)) ics += line;
  return ics + "END:VTODO\r\nEND:VCALENDAR\r\n";
}

class SyncPull : public SyncPass {
 protected:
  std::string href(const std::string& name) { return list_.url() + name; }

  // The plan's tasks as the export writes them.
  Result<std::string> export_plan() {
    auto rows = sql_query(db(), "SELECT id FROM tasks ORDER BY id");
    if (!rows) return Error{rows.error()};
    Json tasks = Json::array();
    for (const SqlRow& row : *rows) {
      auto t = load_task(db(), sql_text(row[0]));
      if (!t || !*t) return Error{"cannot load " + sql_text(row[0])};
      tasks.push_back(task_json(**t));
    }
    return write_icalendar(tasks, kNow);
  }

  // Whether a calendar-multiget the server saw from index `from` on asked for `name`.
  bool multiget_asked_for(size_t from, const std::string& name) {
    const auto seen = list_.seen();
    for (size_t i = from; i < seen.size(); ++i) {
      if (contains(seen[i].body, "calendar-multiget") && contains(seen[i].body, "/cal/" + name)) {
        return true;
      }
    }
    return false;
  }
};

// One member that cannot be read is left alone on the server and named in the report, with why;
// the rest of the pass goes on: the other members come down, the local change goes up, the
// token moves, and the plan still exports. The member stays in the report on later passes
// until it changes or goes.
struct Unreadable {
  const char* name;
  std::string ics;
  const char* reason;  // a part of the reason the report gives
};

class SyncPullUnreadable : public SyncPull, public ::testing::WithParamInterface<Unreadable> {};

TEST_P(SyncPullUnreadable, IsSkippedAndNamed) {
  const Unreadable& c = GetParam();
  list_.store("bad.ics", c.ics);
  list_.store("good.ics", todo_text(planned("good", "好的")));
  add(planned("mine", "我的"));

  const PassReport first = good_pass();
  EXPECT_EQ(titles(), (std::vector<std::string>{"好的", "我的"})) << "nothing of it is stored";
  EXPECT_TRUE(list_.ics("mine.ics")) << "the push still runs";
  EXPECT_EQ(list_.ics("bad.ics"), c.ics) << "left alone on the server";
  ASSERT_EQ(first.skipped.size(), 1u);
  EXPECT_EQ(first.skipped[0].href, href("bad.ics"));
  EXPECT_TRUE(contains(first.skipped[0].reason, c.reason)) << first.skipped[0].reason;
  auto exported = export_plan();
  EXPECT_TRUE(exported) << (exported ? "" : exported.error());

  // The token moved: the next pass fetches nothing, and still names the member.
  size_t before = list_.seen().size();
  const PassReport second = good_pass();
  EXPECT_FALSE(multiget_asked_for(before, "bad.ics"));
  EXPECT_EQ(second.skipped, first.skipped);

  // Neither does a full listing while the member is unchanged.
  list_.forget_tokens(403);
  before = list_.seen().size();
  EXPECT_EQ(good_pass().skipped, first.skipped);
  EXPECT_FALSE(multiget_asked_for(before, "bad.ics"));

  // Mended by the other app, it comes down; broken again, it is named again; removed, it
  // leaves the report.
  list_.store("bad.ics", raw_todo("mended", "修好了"));
  EXPECT_TRUE(good_pass().skipped.empty());
  EXPECT_TRUE(task("mended"));
  list_.store("bad.ics", c.ics);
  EXPECT_EQ(good_pass().skipped, first.skipped);
  list_.remove("bad.ics");
  EXPECT_TRUE(good_pass().skipped.empty());
  EXPECT_TRUE(export_plan());
}

INSTANTIATE_TEST_SUITE_P(
    Members, SyncPullUnreadable,
    ::testing::Values(
        Unreadable{"InvalidText", "BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nUID:x\r\nEND:VCALENDAR\r\n",
                   "无法读取的日历数据"},
        Unreadable{"UidWithATab", raw_todo("tab\there", "制表符"), "UID"},
        Unreadable{"UidWithALineBreak", raw_todo("line\\nbreak", "换行"), "UID"},
        Unreadable{"UidOver255Bytes", raw_todo(std::string(kMaxUidBytes + 1, 'u'), "太长"), "UID"},
        Unreadable{"TooLarge", oversized_todo(), "无法读取的日历数据"},
        Unreadable{"NoToDo",
                   "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other app//EN\r\nBEGIN:VEVENT\r\n"
                   "UID:meeting\r\nDTSTAMP:20251201T000000Z\r\nDTSTART:20251201T100000Z\r\n"
                   "SUMMARY:开会\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
                   "待办事项"}),
    [](const ::testing::TestParamInfo<Unreadable>& info) { return std::string(info.param.name); });

// UIDs the reader takes are ids the writer takes too: such members come down, the plan exports,
// and a change here goes up to each member's own href, its UID as it was.
TEST_F(SyncPull, UidsAtTheEdgeGoBackAsTheyCame) {
  struct Case {
    const char* name;
    std::string in_file;  // the UID line's value
    std::string id;       // the task's id
  };
  const std::vector<Case> cases = {
      {"escaped comma and semicolon", "a\\,b\\;c", "a,b;c"},
      {"escaped backslash", "a\\\\b", "a\\b"},
      {"colons and spaces", "urn:x: y z", "urn:x: y z"},
      {"255 bytes", std::string(kMaxUidBytes, 'u'), std::string(kMaxUidBytes, 'u')},
      {"not ASCII", "任务-①", "任务-①"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    list_.store("m" + std::to_string(i) + ".ics", raw_todo(cases[i].in_file, "题"));
  }
  const PassReport first = good_pass();
  EXPECT_TRUE(first.skipped.empty());
  for (const Case& c : cases) EXPECT_TRUE(task(c.id)) << c.name;
  auto exported = export_plan();
  EXPECT_TRUE(exported) << (exported ? "" : exported.error());

  run("UPDATE tasks SET completed = 1");
  const PassReport second = good_pass();
  EXPECT_EQ(second.uploaded, static_cast<int64_t>(cases.size()));
  EXPECT_EQ(list_.size(), cases.size()) << "no member was added beside them";
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string text = list_.ics("m" + std::to_string(i) + ".ics").value_or("");
    EXPECT_TRUE(contains(text, "STATUS:COMPLETED")) << cases[i].name << "\n" << text;
    auto read = read_icalendar(text);
    ASSERT_TRUE(read) << cases[i].name;
    ASSERT_EQ(read->tasks.size(), 1u) << cases[i].name;
    EXPECT_EQ(read->tasks[0].id, cases[i].id) << cases[i].name;
  }
}

// Two members with one UID (a copy another app made) are one task and a note: the member met
// first is the task, the other is left alone and named, the same on every pass, whether it
// reads changes, lists everything or reconciles. A change here goes to the first member only.
// Once the first is gone, the other becomes the task.
TEST_F(SyncPull, TwoMembersWithOneUidAreOneTaskAndANote) {
  list_.store("a.ics", raw_todo("same", "甲"));
  list_.store("b.ics", raw_todo("same", "乙"));
  const auto expect_one_and_a_note = [&](const PassReport& report, const char* when) {
    EXPECT_EQ(titles(), (std::vector<std::string>{"甲"})) << when;
    ASSERT_EQ(report.skipped.size(), 1u) << when;
    EXPECT_EQ(report.skipped[0].href, href("b.ics")) << when;
    EXPECT_TRUE(contains(report.skipped[0].reason, "a.ics")) << when << ": "
                                                              << report.skipped[0].reason;
  };
  expect_one_and_a_note(good_pass(), "the first pass");
  expect_one_and_a_note(good_pass(), "a pass that reads changes");
  list_.forget_tokens(403);
  expect_one_and_a_note(good_pass(), "a full listing");
  list_.forget_tokens(409);
  expect_one_and_a_note(good_pass(), "another full listing");
  ASSERT_TRUE(mark_for_reconcile(db()));
  expect_one_and_a_note(good_pass(), "a reconcile");
  list_.store("b.ics", raw_todo("same", "乙改"));
  expect_one_and_a_note(good_pass(), "the copy changed");
  list_.forget_tokens(403);
  expect_one_and_a_note(good_pass(), "a full listing after that");

  const std::string copy = list_.ics("b.ics").value_or("");
  run("UPDATE tasks SET title = '甲改' WHERE id = 'same'");
  const size_t before = list_.seen().size();
  EXPECT_EQ(good_pass().uploaded, 1);
  const auto sent = requests_since(before);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "PUT /cal/a.ics"), 1);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "PUT /cal/b.ics"), 0);
  EXPECT_TRUE(contains(list_.ics("a.ics").value_or(""), "SUMMARY:甲改"));
  EXPECT_EQ(list_.ics("b.ics"), copy);
  EXPECT_EQ(titles(), (std::vector<std::string>{"甲改"}));

  list_.remove("a.ics");
  EXPECT_TRUE(good_pass().skipped.empty());
  EXPECT_EQ(titles(), (std::vector<std::string>{"乙改"}));
  list_.forget_tokens(403);
  EXPECT_TRUE(good_pass().skipped.empty());
  EXPECT_EQ(titles(), (std::vector<std::string>{"乙改"}));
  EXPECT_EQ(list_.size(), 1u);
}

// Another app moves a member (the old href goes, a new one holds the same to-do): the task stays
// as it was and follows it, whether the pass reads changes or lists everything.
TEST_F(SyncPull, AMovedMemberKeepsItsTask) {
  list_.store("a.ics", raw_todo("moved", "搬家"));
  list_.store("x.ics", raw_todo("stays", "不动"));
  good_pass();
  for (const char* to : {"b.ics", "c.ics"}) {
    SCOPED_TRACE(to);
    const std::string text = list_.ics("b.ics").value_or(list_.ics("a.ics").value_or(""));
    list_.remove(std::string(to) == "b.ics" ? "a.ics" : "b.ics");
    list_.store(to, text);
    if (std::string(to) == "c.ics") list_.forget_tokens(403);
    const PassReport report = good_pass();
    EXPECT_TRUE(report.skipped.empty());
    EXPECT_EQ(titles(), (std::vector<std::string>{"不动", "搬家"}));
    EXPECT_EQ(pending_changes(db()), 0) << "nothing to send back";
  }
  run("UPDATE tasks SET title = '搬好了' WHERE id = 'moved'");
  const size_t before = list_.seen().size();
  good_pass();
  const auto sent = requests_since(before);
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                          [](const std::string& r) { return r.rfind("PUT ", 0) == 0; }),
            1);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "PUT /cal/c.ics"), 1);
  EXPECT_TRUE(contains(list_.ics("c.ics").value_or(""), "SUMMARY:搬好了"));
  EXPECT_EQ(list_.size(), 2u);
}

// A server without sync-collection whose PROPFIND lists only part of the list (507 for the
// list itself): what it lists comes down, and nothing it leaves out is deleted here. A
// complete listing later removes what is really gone.
TEST_F(SyncPull, AnIncompleteListingDeletesNothing) {
  list_.serve_without_sync_report();
  for (const char* id : {"p1", "p2", "p3", "p4"}) {
    list_.store(std::string(id) + ".ics", todo_text(planned(id, id)));
  }
  good_pass();
  ASSERT_EQ(titles(), (std::vector<std::string>{"p1", "p2", "p3", "p4"}));

  list_.serve_without_sync_report(2);
  list_.store("p0.ics", todo_text(planned("p0", "p0")));
  list_.store("p1.ics", changed_text(*list_.ics("p1.ics"), planned("p1", "p1"),
                                     planned("p1", "p1改")));
  good_pass();
  EXPECT_EQ(titles(), (std::vector<std::string>{"p0", "p1改", "p2", "p3", "p4"}));
  EXPECT_EQ(pending_changes(db()), 0) << "what was left out is not sent again either";

  list_.serve_without_sync_report();
  list_.remove("p4.ics");
  good_pass();
  EXPECT_EQ(titles(), (std::vector<std::string>{"p0", "p1改", "p2", "p3"}));
}

// A member that a calendar-multiget leaves out is asked for again: at once with GET, or, when
// that fails too, on the next pass (the token stays where it was), named meanwhile.
struct LeftOut {
  const char* name;
  std::optional<int> get_status;  // how a GET of the member fails; none: it works
};

class SyncPullLeftOut : public SyncPull, public ::testing::WithParamInterface<LeftOut> {};

TEST_P(SyncPullLeftOut, IsAskedForAgain) {
  good_pass();
  list_.store("p1.ics", todo_text(planned("p1", "p1")));
  list_.store("p2.ics", todo_text(planned("p2", "p2")));
  list_.leave_out_of_multiget("p2.ics", GetParam().get_status);
  const PassReport first = good_pass();
  EXPECT_TRUE(task("p1"));
  if (GetParam().get_status) {
    EXPECT_FALSE(task("p2"));
    ASSERT_EQ(first.skipped.size(), 1u);
    EXPECT_EQ(first.skipped[0].href, href("p2.ics"));
  } else {
    EXPECT_TRUE(task("p2"));
    EXPECT_TRUE(first.skipped.empty());
  }

  list_.intercept({});
  const PassReport second = good_pass();
  EXPECT_TRUE(task("p2"));
  EXPECT_TRUE(second.skipped.empty());
  EXPECT_EQ(titles(), (std::vector<std::string>{"p1", "p2"}));
}

INSTANTIATE_TEST_SUITE_P(
    Multiget, SyncPullLeftOut,
    ::testing::Values(LeftOut{"GetWorks", std::nullopt}, LeftOut{"GetFails", 500}),
    [](const ::testing::TestParamInfo<LeftOut>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumaro
