// The push side of a sync pass: a local delete against a server's change, servers that send no
// entity tags, times, reminders and notes going up, and the progress a pass reports while it
// uploads (and the service shows).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "bridge/events.h"
#include "storage/backups.h"
#include "storage/database.h"
#include "sync/sync.h"
#include "sync_pass_support.h"
#include "test_support.h"

namespace lumaro {
namespace {

using namespace lumaro::testing;

// `ics` as another app saves it again without changing the task: a new DTSTAMP and a property
// of its own.
std::string resaved(std::string ics) {
  const std::string stamp = "DTSTAMP:";
  const size_t at = ics.find(stamp);
  EXPECT_NE(at, std::string::npos) << ics;
  if (at != std::string::npos) ics.replace(at + stamp.size(), 16, "20300101T000000Z");
  const size_t end = ics.find("END:VTODO");
  if (end != std::string::npos) ics.insert(end, "X-OTHER-APP-SEEN:1\r\n");
  return ics;
}

// --- A local delete against the server's change ------------------------------------------------

struct DeleteCase {
  const char* name;
  bool during_push;  // the server's change lands between the pull and the DELETE, else before
  bool edit;         // the title changes there, else the to-do is only saved again
  bool notes = false;  // the edit is to the notes instead
};

void PrintTo(const DeleteCase& c, std::ostream* os) { *os << c.name; }

class SyncPushDelete : public SyncPass, public ::testing::WithParamInterface<DeleteCase> {};

// An edit beats a delete, but only a change to a field that both sides sync is an edit: a to-do
// saved again elsewhere is deleted, conditional on the entity tag the server now gives it.
TEST_P(SyncPushDelete, OnlyAnEditOnTheServerUndoesALocalDelete) {
  const DeleteCase& c = GetParam();
  const Task milk = planned("milk", "买牛奶");
  add(milk);
  ASSERT_EQ(good_pass().uploaded, 1);
  run("DELETE FROM tasks WHERE id = 'milk'");

  Task edited = milk;
  if (c.notes) {
    edited.notes = "要低脂的";
  } else {
    edited.title = "买豆浆";
  }
  const std::string before_text = *list_.ics("milk.ics");
  const std::string theirs =
      c.edit ? changed_text(before_text, milk, edited) : resaved(before_text);
  std::string their_etag;
  if (c.during_push) {
    list_.intercept([&](SoupServerMessage*, const Seen& s) {
      if (s.method == "DELETE" && their_etag.empty()) {
        list_.store("milk.ics", theirs);
        their_etag = list_.etag("milk.ics");
      }
      return false;
    });
  } else {
    list_.store("milk.ics", theirs);
    their_etag = list_.etag("milk.ics");
  }
  const size_t before = list_.seen().size();
  good_pass();
  EXPECT_EQ(pending_changes(db()), 0);

  if (c.edit) {
    const auto back = task("milk");
    ASSERT_TRUE(back) << "the server's edit brings the task back";
    EXPECT_EQ(*back, edited);
    EXPECT_EQ(list_.ics("milk.ics").value_or(""), theirs);
    return;
  }
  EXPECT_FALSE(task("milk")) << "a to-do saved again is no edit: the delete stands";
  EXPECT_FALSE(list_.ics("milk.ics")) << "and goes through on the server";
  const auto seen = list_.seen();
  std::vector<std::string> deletes;
  for (size_t i = before; i < seen.size(); ++i) {
    if (seen[i].method == "DELETE") deletes.push_back(seen[i].if_match);
  }
  ASSERT_FALSE(deletes.empty());
  EXPECT_EQ(deletes.back(), their_etag) << "only over the version the pass has read";
}

INSTANTIATE_TEST_SUITE_P(ServerChange, SyncPushDelete,
                         ::testing::Values(DeleteCase{"ResavedBeforeThePass", false, false},
                                           DeleteCase{"ResavedBeforeTheDelete", true, false},
                                           DeleteCase{"RetitledBeforeThePass", false, true},
                                           DeleteCase{"RetitledBeforeTheDelete", true, true},
                                           DeleteCase{"NotesBeforeThePass", false, true, true},
                                           DeleteCase{"NotesBeforeTheDelete", true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Servers without entity tags ---------------------------------------------------------------

class SyncPushWithoutEtags : public SyncPass,
                             public ::testing::WithParamInterface<FakeList::Etags> {
 protected:
  void SetUp() override {
    SyncPass::SetUp();
    list_.set_etags(GetParam());
  }
};

// An edit made on the server comes down although neither side has an entity tag to compare.
TEST_P(SyncPushWithoutEtags, ServerEditsArrive) {
  const Task one = planned("a", "一");
  list_.store("a.ics", todo_text(one));
  good_pass();
  ASSERT_TRUE(task("a"));

  Task changed = one;
  changed.title = "一改";
  list_.store("a.ics", changed_text(*list_.ics("a.ics"), one, changed));
  EXPECT_EQ(good_pass().applied, 1);
  ASSERT_TRUE(task("a"));
  EXPECT_EQ(task("a")->title, "一改");
}

// A change to a member that exists never goes up without a condition. Where a GET gives the
// entity tag, the edit and the delete go up with it; where nothing does, they wait, queued,
// and the pass says why.
TEST_P(SyncPushWithoutEtags, LocalChangesAreNeverSentWithoutACondition) {
  const std::string a_text = todo_text(planned("a", "一"));
  list_.store("a.ics", a_text);
  list_.store("b.ics", todo_text(planned("b", "二")));
  good_pass();
  ASSERT_TRUE(task("a"));
  ASSERT_TRUE(task("b"));

  run("UPDATE tasks SET completed = 1 WHERE id = 'a'");
  run("DELETE FROM tasks WHERE id = 'b'");
  const size_t before = list_.seen().size();
  auto report = pass();
  const auto seen = list_.seen();
  for (size_t i = before; i < seen.size(); ++i) {
    if (seen[i].method == "PUT" || seen[i].method == "DELETE") {
      EXPECT_FALSE(seen[i].if_match.empty()) << seen[i].method << " " << seen[i].path;
    }
  }

  if (GetParam() == FakeList::Etags::kNotListed) {
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(report->uploaded, 2);
    EXPECT_TRUE(contains(list_.ics("a.ics").value_or(""), "STATUS:COMPLETED"));
    EXPECT_FALSE(list_.ics("b.ics"));
    EXPECT_EQ(pending_changes(db()), 0);
  } else {
    ASSERT_FALSE(report);
    EXPECT_TRUE(contains(report.error().message, "版本标记")) << report.error().message;
    EXPECT_EQ(list_.ics("a.ics").value_or(""), a_text);
    EXPECT_TRUE(list_.ics("b.ics"));
    EXPECT_EQ(pending_changes(db()), 2) << "both changes wait for a later pass";
    EXPECT_TRUE(task("a")->completed);
  }
}

INSTANTIATE_TEST_SUITE_P(Server, SyncPushWithoutEtags,
                         ::testing::Values(FakeList::Etags::kNotListed, FakeList::Etags::kNone),
                         [](const auto& info) {
                           return info.param == FakeList::Etags::kNone ? std::string("SendsNone")
                                                                       : std::string("ListsNone");
                         });

// Without entity tags in the listing, another app's change that lands after the pull is found
// by the to-do's text and merged, not overwritten.
TEST_F(SyncPass, WithoutListedEtagsAChangeFoundByItsTextIsMerged) {
  list_.set_etags(FakeList::Etags::kNotListed);
  const Task milk = planned("milk", "买牛奶");
  list_.store("milk.ics", todo_text(milk));
  good_pass();
  ASSERT_TRUE(task("milk"));

  run("UPDATE tasks SET completed = 1 WHERE id = 'milk'");
  Task theirs = milk;
  theirs.title = "买豆浆";
  bool landed = false;
  list_.intercept([&](SoupServerMessage*, const Seen& s) {
    if (!landed && (s.method == "GET" || s.method == "PUT") && s.path == "/cal/milk.ics") {
      landed = true;
      list_.store("milk.ics", changed_text(*list_.ics("milk.ics"), milk, theirs));
    }
    return false;
  });
  good_pass();
  ASSERT_TRUE(landed);
  const std::string on_server = list_.ics("milk.ics").value_or("");
  EXPECT_TRUE(contains(on_server, "SUMMARY:买豆浆")) << on_server;
  EXPECT_TRUE(contains(on_server, "STATUS:COMPLETED")) << on_server;
  EXPECT_EQ(task("milk")->title, "买豆浆");
  EXPECT_TRUE(task("milk")->completed);
  EXPECT_EQ(pending_changes(db()), 0);
}

// A time and a reminder go up as a zoned DUE and one marked alarm (a task without a time at the
// plan's default reminder time); another app's own alarm and new time come down, and its alarm
// goes back up as it was with the next change here. 20800 is 2026-12-13, Berlin is UTC+1 then.
TEST_F(SyncPass, TimesAndRemindersGoUpComeBackAndLeaveOtherAlarmsAlone) {
  ScopedTimeZone zone("Europe/Berlin");
  run("CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT)");
  run("INSERT INTO settings (key, value) VALUES ('reminder_time', '07:00')");
  Task dentist = planned("dentist", "看牙");
  dentist.time = 600;
  dentist.remind = 15;
  Task umbrella = planned("umbrella", "带伞");
  umbrella.remind = 0;
  add(dentist);
  add(umbrella);
  good_pass();
  const std::string up = list_.ics("dentist.ics").value_or("");
  EXPECT_TRUE(contains(up, "DUE;TZID=Europe/Berlin:20261213T100000\r\n")) << up;
  EXPECT_TRUE(contains(up, "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\n")) << up;
  EXPECT_TRUE(contains(up, "TRIGGER;VALUE=DATE-TIME:20261213T084500Z\r\n")) << up;
  const std::string all_day = list_.ics("umbrella.ics").value_or("");
  EXPECT_TRUE(contains(all_day, "TRIGGER;VALUE=DATE-TIME:20261213T060000Z\r\n"))
      << "at 07:00, the plan's default\n"
      << all_day;

  const std::string theirs =
      "BEGIN:VALARM\r\nACTION:AUDIO\r\nTRIGGER;RELATED=END:-PT1H\r\nX-OTHER-ALARM:keep\r\n"
      "END:VALARM\r\n";
  std::string edited = up;
  const std::string due = "DUE;TZID=Europe/Berlin:20261213T100000";
  edited.replace(edited.find(due), due.size(), "DUE;TZID=Europe/Berlin:20261213T113000");
  edited.insert(edited.find("END:VTODO"), theirs);
  list_.store("dentist.ics", edited);
  good_pass();
  EXPECT_EQ(task("dentist")->time, 11 * 60 + 30);
  EXPECT_EQ(task("dentist")->remind, 105) << "our alarm kept its instant, 09:45, there";

  run("UPDATE tasks SET remind = 30 WHERE id = 'dentist'");
  good_pass();
  const std::string again = list_.ics("dentist.ics").value_or("");
  EXPECT_TRUE(contains(again, theirs)) << again;
  EXPECT_TRUE(contains(again, "TRIGGER;VALUE=DATE-TIME:20261213T100000Z\r\n")) << again;
  EXPECT_FALSE(contains(again, "20261213T084500Z")) << again;
  EXPECT_EQ(pending_changes(db()), 0);
  EXPECT_EQ(task("dentist")->remind, 30);
}

// Notes go up as the to-do's DESCRIPTION and another app's come down; its spelling of them goes
// back as it was with a change here to another field; two different texts keep the server's on
// the task and this side's on a conflict copy, which goes up too.
TEST_F(SyncPass, NotesGoUpComeBackAndTwoTextsKeepBoth) {
  Task moving = planned("moving", "搬家");
  moving.notes = "纸箱, 胶带\n记号笔";
  add(moving);
  good_pass();
  std::string up = list_.ics("moving.ics").value_or("");
  EXPECT_TRUE(contains(up, "DESCRIPTION:纸箱\\, 胶带\\n记号笔\r\n")) << up;

  // Another app writes the same notes its own way, then changes them.
  const std::string ours = "DESCRIPTION:纸箱\\, 胶带\\n记号笔\r\n";
  const std::string theirs = "DESCRIPTION:纸箱\\, 胶带\\N记号笔\\N\r\n";
  up.replace(up.find(ours), ours.size(), theirs);
  list_.store("moving.ics", up);
  EXPECT_EQ(good_pass().applied, 0) << "the same notes: no change here";
  run("UPDATE tasks SET title = '搬新家' WHERE id = 'moving'");
  good_pass();
  up = list_.ics("moving.ics").value_or("");
  EXPECT_TRUE(contains(up, "SUMMARY:搬新家")) << up;
  EXPECT_TRUE(contains(up, theirs)) << "their spelling, as it was\n" << up;

  moving = *task("moving");
  Task changed = moving;
  changed.notes = "纸箱, 胶带\n记号笔\n剪刀";
  list_.store("moving.ics", changed_text(up, moving, changed));
  good_pass();
  EXPECT_EQ(task("moving")->notes, changed.notes);
  EXPECT_EQ(pending_changes(db()), 0);

  // Both sides change the notes.
  run("UPDATE tasks SET notes = '只带纸箱' WHERE id = 'moving'");
  Task other = changed;
  other.notes = "全部交给搬家公司";
  list_.store("moving.ics", changed_text(*list_.ics("moving.ics"), changed, other));
  const PassReport report = good_pass();
  EXPECT_EQ(report.conflicts, 1);
  EXPECT_EQ(task("moving")->notes, "全部交给搬家公司");
  auto copy = sql_query(db(), "SELECT id, notes FROM tasks WHERE title = '搬新家（冲突副本）'");
  ASSERT_TRUE(copy && copy->size() == 1u);
  EXPECT_EQ(sql_text(copy->front()[1]), "只带纸箱");
  good_pass();
  EXPECT_EQ(pending_changes(db()), 0);
  EXPECT_TRUE(contains(list_.ics("moving.ics").value_or(""), "DESCRIPTION:全部交给搬家公司\r\n"));
  const std::string copy_up = list_.ics(sql_text(copy->front()[0]) + ".ics").value_or("");
  EXPECT_TRUE(contains(copy_up, "DESCRIPTION:只带纸箱\r\n")) << copy_up;
}

// A plan synced before notes: another app's DESCRIPTION waited in the stored copy of the server's
// text. The first pass takes it in as the task's notes, once, and sends nothing for it.
TEST_F(SyncPass, NotesAnOlderVersionKeptOnlyInTheServersTextAreTakenInOnce) {
  add(planned("plain", "买菜"));
  add(planned("noted", "交报告"));
  good_pass();
  Task with_text = *task("noted");
  with_text.notes = "第一行\n第二行";
  list_.store("noted.ics", changed_text(*list_.ics("noted.ics"), *task("noted"), with_text));
  // As the older version left it: the server's text in the item, no notes in the task and no
  // `notes` member in the base.
  for (const char* id : {"plain", "noted"}) {
    auto item = load_item(db(), id);
    ASSERT_TRUE(item && *item);
    Json base = task_json((*item)->base);
    base.erase("notes");
    ASSERT_TRUE(sql_exec(db(), "UPDATE sync_items SET base = ?, ics = ? WHERE id = ?",
                         {base.dump(), *list_.ics(std::string(id) + ".ics"), std::string(id)}));
  }
  const size_t before = list_.seen().size();
  const PassReport report = good_pass();
  EXPECT_EQ(task("noted")->notes, "第一行\n第二行");
  EXPECT_EQ(task("plain")->notes, std::nullopt);
  EXPECT_EQ(report.applied, 1);
  EXPECT_EQ(pending_changes(db()), 0);
  for (const std::string& request : requests_since(before)) {
    EXPECT_NE(request.rfind("PUT ", 0), 0u) << "nothing goes up for it: " << request;
  }
  auto base = load_item(db(), "noted");
  ASSERT_TRUE(base && *base);
  EXPECT_EQ((*base)->base.notes, "第一行\n第二行") << "the next merge starts from them";

  // Once taken in, the items are not read again: a base without the member stays as it is.
  run("UPDATE tasks SET notes = NULL WHERE id = 'noted'");
  run("DELETE FROM sync_queue");
  run("UPDATE sync_items SET base = json_remove(base, '$.notes') WHERE id = 'noted'");
  good_pass();
  EXPECT_EQ(task("noted")->notes, std::nullopt);
}

// The client itself takes an empty entity tag for no condition at all: it sends nothing.
TEST(DavClientConditions, AnEmptyEntityTagIsRefusedBeforeSending) {
  FakeList list;
  const std::string text = todo_text(planned("a", "一"));
  list.store("a.ics", text);
  DavClient client("alice", "secret");
  auto put = client.put(list.url() + "a.ics", todo_text(planned("a", "二")), std::string());
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().kind, DavErrorKind::kProtocol);
  auto removed = client.remove(list.url() + "a.ics", "");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().kind, DavErrorKind::kProtocol);
  EXPECT_TRUE(list.seen().empty());
  EXPECT_EQ(list.ics("a.ics").value_or(""), text);
}

// --- Progress ----------------------------------------------------------------------------------

// A pass that uploads says how far it is: from none to all of the changes it sends, in order.
// A pass with nothing to send says nothing.
TEST_F(SyncPass, ProgressCountsTheChangesAPassSends) {
  for (const char* id : {"p1", "p2", "p3", "p4", "p5"}) add(planned(id, id));
  std::vector<std::pair<int, int>> steps;
  const auto record = [&](int done, int total) { steps.emplace_back(done, total); };
  DavClient client("alice", "secret");
  auto report = run_sync_pass(db(), client, list_.url(), kNow, record);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->uploaded, 5);
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.front(), std::make_pair(0, 5));
  EXPECT_EQ(steps.back(), std::make_pair(5, 5));
  for (size_t i = 1; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].second, 5);
    EXPECT_EQ(steps[i].first, steps[i - 1].first + 1);
  }

  steps.clear();
  ASSERT_TRUE(run_sync_pass(db(), client, list_.url(), kNow, record));
  EXPECT_TRUE(steps.empty());
}

// The running service shows a pass's uploads as status.progress, from none sent to all, and
// null again once the pass is over.
TEST(SyncServiceProgress, APassShowsItsUploadsAndNothingAfter) {
  testing::TempDir dir;
  testing::ScopedEnv no_bus{"DBUS_SESSION_BUS_ADDRESS",
                            ("unix:path=" + dir.path() + "/no-bus").c_str()};
  // libsecret complains of the Secret Service it cannot reach; the password is kept for the
  // session instead.
  const guint quiet = g_log_set_handler(
      "libsecret", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
      [](const char*, GLogLevelFlags, const char*, gpointer) {}, nullptr);
  FakeList list;
  // The list's address is itself a task list.
  list.intercept([](SoupServerMessage* msg, const Seen& s) {
    if (s.method != "PROPFIND") return false;
    answer(msg, 207, "application/xml",
           multistatus("<d:response><d:href>/cal/</d:href><d:propstat><d:prop><d:resourcetype>"
                       "<d:collection/><c:calendar xmlns:c=\"urn:ietf:params:xml:ns:caldav\"/>"
                       "</d:resourcetype><d:displayname>任务</d:displayname></d:prop>"
                       "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"));
    return true;
  });
  {
    const std::string path = dir.path() + "/" + std::string(kDatabaseFileName);
    ASSERT_TRUE(create_database_file(path));
    auto db = open_sqlite(path);
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(install_sync_schema(db->get()));
    for (const char* id : {"p1", "p2", "p3"}) ASSERT_TRUE(save_task(db->get(), planned(id, id)));
  }

  EventHub events;
  Bridge bridge;
  Sync sync{events};
  std::vector<Json> shown;  // the progress of every sync-state event, in order
  events.set_delivery([&](const Json& message) {
    if (message["event"] == "sync-state") shown.push_back(message["payload"]["progress"]);
  });
  events.subscribe("sync-state");
  sync.register_operations(bridge);
  sync.start(dir.path());
  const Answer set_up = testing::call(
      bridge, "sync_setup",
      {{"server", list.url()}, {"user", "alice"}, {"password", "secret"}, {"listUrl", list.url()}});
  ASSERT_TRUE(set_up.ok) << set_up.error;
  EXPECT_TRUE(set_up.value["progress"].is_null());
  const Answer synced = testing::call(bridge, "sync_now", Json::object());
  g_log_remove_handler("libsecret", quiet);
  ASSERT_TRUE(synced.ok) << synced.error;
  EXPECT_EQ(synced.value["state"], "synced");
  EXPECT_TRUE(synced.value["progress"].is_null());
  EXPECT_EQ(list.size(), 3u);

  std::vector<Json> steps;
  for (const Json& p : shown) {
    if (!p.is_null()) steps.push_back(p);
  }
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.front(), (Json{{"done", 0}, {"total", 3}}));
  EXPECT_EQ(steps.back(), (Json{{"done", 3}, {"total", 3}}));
  ASSERT_FALSE(shown.empty());
  EXPECT_TRUE(shown.back().is_null()) << "the last announcement is the pass's end";
}

}  // namespace
}  // namespace lumaro
