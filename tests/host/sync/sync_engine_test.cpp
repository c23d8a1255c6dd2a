#include "sync/merge.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/sqlite.h"
#include "bridge/events.h"
#include "sync/sync.h"
#include "sync/sync_store.h"
#include "test_support.h"

namespace lumaro {
namespace {

// The day and original_date are both 20800, so the task begins neither moved nor carried over, and
// a field that a case leaves alone counts as unchanged on that side.
Task base_task() { return Task{"t1", "买牛奶", 20800, false, 1765000000000, 3, 20800}; }

// A fixed id lets a test name the copy it expects.
std::string next_id() { return "copy-1"; }

struct MergeCase {
  const char* what;
  std::function<void(Task&)> local, remote, expected;
  bool copy;
};

// Each case's edits, made from `base` on both sides, merged: the task as expected, and a conflict
// copy exactly where asked for, which is the local version with a new id and its title marked.
void expect_merges(const Task& base, const std::vector<MergeCase>& cases) {
  for (const MergeCase& c : cases) {
    Task local = base, remote = base, expected = base;
    c.local(local);
    c.remote(remote);
    c.expected(expected);
    const MergeOutcome out = merge_task(base, local, remote, next_id);
    EXPECT_EQ(out.merged, expected) << c.what;
    ASSERT_EQ(out.local_copy.has_value(), c.copy) << c.what;
    if (out.local_copy) {
      Task copy = local;
      copy.id = "copy-1";
      copy.title += "（冲突副本）";
      EXPECT_EQ(*out.local_copy, copy) << c.what << ": the local version, its day and notes too";
    }
  }
}

TEST(SyncMerge, FieldsChangedOnOneSideEachKeepTheirChange) {
  expect_merges(
      base_task(),
      {
          {"title here, completion there", [](Task& t) { t.title = "买豆浆"; },
           [](Task& t) { t.completed = true; },
           [](Task& t) {
             t.title = "买豆浆";
             t.completed = true;
           },
           false},
          {"day here, title there", [](Task& t) { t.date = t.original_date = 20805; },
           [](Task& t) { t.title = "买酸奶"; },
           [](Task& t) {
             t.date = t.original_date = 20805;
             t.title = "买酸奶";
           },
           false},
          {"the same change on both sides is no conflict",
           [](Task& t) {
             t.title = "买豆浆";
             t.completed = true;
           },
           [](Task& t) {
             t.title = "买豆浆";
             t.completed = true;
           },
           [](Task& t) {
             t.title = "买豆浆";
             t.completed = true;
           },
           false},
          {"both carried it over: the later day, no copy", [](Task& t) { t.date = 20802; },
           [](Task& t) { t.date = 20803; }, [](Task& t) { t.date = 20803; }, false},
          {"the later day wins from either side", [](Task& t) { t.date = 20804; },
           [](Task& t) { t.date = 20803; }, [](Task& t) { t.date = 20804; }, false},
          {"a day beats none", [](Task& t) { t.date = t.original_date = std::nullopt; },
           [](Task& t) { t.date = 20803; }, [](Task& t) { t.date = 20803; }, false},
          {"two reorders: the server's place", [](Task& t) { t.order_index = 1; },
           [](Task& t) { t.order_index = 7; }, [](Task& t) { t.order_index = 7; }, false},
          {"two titles: the server's, and a copy",
           [](Task& t) {
             t.title = "买豆浆";
             t.completed = true;
           },
           [](Task& t) { t.title = "买酸奶"; },
           [](Task& t) {
             t.title = "买酸奶";
             t.completed = true;
           },
           true},
      });
}

// Notes as a title: changed on one side, that side's; changed on both sides differently, the
// server's stay and the local version, notes and all, becomes the one copy.
TEST(SyncMerge, NotesMergeAsATitleAndAnOverlapKeepsBothTexts) {
  Task base = base_task();
  base.notes = "带伞";
  const auto notes = [](std::optional<std::string> text) {
    return [text](Task& t) { t.notes = text; };
  };
  const auto nothing = [](Task&) {};
  expect_merges(
      base,
      {
          {"changed here", notes("带伞和钥匙"), nothing, notes("带伞和钥匙"), false},
          {"taken off there", nothing, notes(std::nullopt), notes(std::nullopt), false},
          {"notes here, a title there", notes("带伞和钥匙"), [](Task& t) { t.title = "买酸奶"; },
           [](Task& t) {
             t.notes = "带伞和钥匙";
             t.title = "买酸奶";
           },
           false},
          {"the same notes on both sides", notes("带伞和钥匙"), notes("带伞和钥匙"),
           notes("带伞和钥匙"), false},
          {"two texts: the server's, and a copy", notes("带伞和钥匙"), notes("带雨衣"),
           notes("带雨衣"), true},
          {"changed here, taken off there: the copy keeps this side's", notes("带伞和钥匙"),
           notes(std::nullopt), notes(std::nullopt), true},
          {"two titles and two texts: one copy",
           [](Task& t) {
             t.title = "买豆浆";
             t.notes = "两盒";
           },
           [](Task& t) {
             t.title = "买酸奶";
             t.notes = "三盒";
           },
           [](Task& t) {
             t.title = "买酸奶";
             t.notes = "三盒";
           },
           true},
      });
}

// A series carried over to today is still at its occurrence: a carry-over here is no move of the
// series, and must not undo another app's. Its day is 20800; today is 20806.
TEST(SyncMerge, ASeriesMovesByItsOccurrenceNotByACarryOver) {
  Task base = base_task();
  base.rule = "FREQ=DAILY";
  const auto carried = [](Task& t) { t.date = 20806; };  // original_date stays 20800
  const auto moved_to = [](int64_t day) {
    return [day](Task& t) { t.date = t.original_date = day; };
  };
  struct Case {
    const char* what;
    std::function<void(Task&)> local, remote, expected;
  } cases[] = {
      {"carried here, moved on there to a day still past: the server's move stands", carried,
       moved_to(20801), moved_to(20801)},
      {"carried here, moved on there past today", carried, moved_to(20810), moved_to(20810)},
      {"carried here, retitled there: the carry stays", carried,
       [](Task& t) { t.title = "买酸奶"; },
       [&](Task& t) {
         carried(t);
         t.title = "买酸奶";
       }},
      {"completed here (moved on), carried there: this side's move stands", moved_to(20807),
       carried, moved_to(20807)},
      {"moved on on both sides: the later occurrence", moved_to(20807), moved_to(20803),
       moved_to(20807)},
  };
  for (const Case& c : cases) {
    Task local = base, remote = base, expected = base;
    c.local(local);
    c.remote(remote);
    c.expected(expected);
    const MergeOutcome out = merge_task(base, local, remote, next_id);
    EXPECT_EQ(out.merged, expected) << c.what;
    EXPECT_FALSE(out.local_copy) << c.what;
  }
}

// The time of day and the reminder: each field from the side that changed it; changed on both
// sides, they go with the day where both moved it, else to the server. Base: 20800, no time.
TEST(SyncMerge, TimeAndReminderMergeFieldWiseAndMoveWithTheDay) {
  const auto at = [](std::optional<int> time, std::optional<int> remind) {
    return [time, remind](Task& t) {
      t.time = time;
      t.remind = remind;
    };
  };
  const auto on = [](int64_t day, std::optional<int> time, std::optional<int> remind) {
    return [=](Task& t) {
      t.date = t.original_date = day;
      t.time = time;
      t.remind = remind;
    };
  };
  const auto nothing = [](Task&) {};
  struct Case {
    const char* what;
    bool series;
    std::function<void(Task&)> local, remote, expected;
  } cases[] = {
      {"a time here, a reminder there", false, at(600, std::nullopt), at(std::nullopt, 0),
       at(600, 0)},
      {"a time here, a day there", false, at(600, 15),
       [](Task& t) { t.date = t.original_date = 20803; },
       [](Task& t) {
         t.date = t.original_date = 20803;
         t.time = 600;
         t.remind = 15;
       }},
      {"two times on the same day: the server's", false, at(600, 15), at(840, 15), at(840, 15)},
      {"two moves: the later day brings its time and reminder", false, on(20805, 600, 15),
       on(20803, 840, 60), on(20805, 600, 15)},
      {"the later day from the server brings its time; a reminder set only here stays", false,
       on(20802, 600, 15), on(20806, 840, std::nullopt), on(20806, 840, 15)},
      {"made undecided here: a time set there does not stay", false,
       [](Task& t) { t.date = t.original_date = std::nullopt; }, at(600, 15),
       [](Task& t) { t.date = t.original_date = std::nullopt; }},
      {"a series carried over here keeps its carry, the time set there comes", true,
       [](Task& t) { t.date = 20806; }, at(540, 10),
       [](Task& t) {
         t.date = 20806;
         t.time = 540;
         t.remind = 10;
       }},
      {"a series moved on both sides: the later occurrence with its time", true, on(20807, 480, 5),
       on(20803, 1200, 30), on(20807, 480, 5)},
      {"unchanged", false, nothing, nothing, nothing},
  };
  for (const Case& c : cases) {
    Task base = base_task();
    if (c.series) base.rule = "FREQ=DAILY";
    Task local = base, remote = base, expected = base;
    c.local(local);
    c.remote(remote);
    c.expected(expected);
    const MergeOutcome out = merge_task(base, local, remote, next_id);
    EXPECT_EQ(out.merged.date, expected.date) << c.what;
    EXPECT_EQ(out.merged.time, expected.time) << c.what;
    EXPECT_EQ(out.merged.remind, expected.remind) << c.what;
    EXPECT_EQ(out.merged, expected) << c.what;
    EXPECT_FALSE(out.local_copy) << c.what;
  }
}

struct DbClose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};

// A task row as the page wrote one before tasks could repeat.
const std::string kInsert =
    "INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) VALUES ";

class SyncQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    db_.reset(raw);
    // Nothing else in the fixture creates a table, so this call has to leave tasks, sync_queue and
    // sync_meta ready for the tests.
    ASSERT_TRUE(install_sync_schema(db()).ok());
  }
  sqlite3* db() { return db_.get(); }
  void run(const std::string& sql) {
    char* message = nullptr;
    // A failed ASSERT leaves run but not the test that called it, so the test's next steps still
    // execute.
    ASSERT_EQ(sqlite3_exec(db(), sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "") << " in " << sql;
  }
  // The queue as "id:seq" in seq order.
  std::vector<std::string> queue() {
    std::vector<std::string> rows;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db(), "SELECT id, seq FROM sync_queue ORDER BY seq", -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      rows.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) +
                     ":" + std::to_string(sqlite3_column_int64(stmt, 1)));
    }
    sqlite3_finalize(stmt);
    return rows;
  }
  std::unique_ptr<sqlite3, DbClose> db_;
};

TEST_F(SyncQueueTest, EveryChangeToATaskIsQueuedInItsOwnStatement) {
  run(kInsert + "('a', '一', 20800, 0, 1, 1, 20800)");
  run(kInsert + "('b', '二', NULL, 0, 1, 1, NULL)");
  EXPECT_EQ(queue(), (std::vector<std::string>{"a:1", "b:2"}));
  run("UPDATE tasks SET title = title");  // nothing changed: nothing to send
  EXPECT_EQ(queue(), (std::vector<std::string>{"a:1", "b:2"}));
  run("UPDATE tasks SET date = 20801 WHERE date < 20801");  // the carry-over
  run("DELETE FROM tasks WHERE id = 'b'");
  // A task changed again takes a new number, so that a pass that read the old one keeps it.
  EXPECT_EQ(queue(), (std::vector<std::string>{"a:3", "b:4"}));
  // A failed statement queues nothing.
  EXPECT_NE(sqlite3_exec(db(), (kInsert + "('a', 'x', 1, 0, 1, 1, 1)").c_str(), nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  EXPECT_EQ(queue(), (std::vector<std::string>{"a:3", "b:4"}));
  // A series' rule and a completed occurrence's series are changes like any other field.
  run("UPDATE tasks SET rule = 'FREQ=DAILY' WHERE id = 'a'");
  EXPECT_EQ(queue(), (std::vector<std::string>{"b:4", "a:5"}));
  run("UPDATE tasks SET seriesId = 's' WHERE id = 'a'");
  EXPECT_EQ(queue(), (std::vector<std::string>{"b:4", "a:6"}));
  // And so are notes, given and taken off.
  run("UPDATE tasks SET notes = '带伞' || char(10) || '和钥匙' WHERE id = 'a'");
  EXPECT_EQ(queue(), (std::vector<std::string>{"b:4", "a:7"}));
  run("UPDATE tasks SET notes = NULL WHERE id = 'a'");
  EXPECT_EQ(queue(), (std::vector<std::string>{"b:4", "a:8"}));
}

// The page writes rows back whole with an upsert (undo, import, restore): a task whose change is
// still queued is queued again, with a new number, and the statement does not fail.
TEST_F(SyncQueueTest, AnUpsertOfATaskAlreadyQueuedQueuesItAgain) {
  run(kInsert + "('a', '一', 20800, 0, 1, 1, 20800)");
  run(kInsert + "('b', '二', 20800, 0, 1, 2, 20800)");
  const std::string upsert =
      kInsert +
      "('a', '改过', 20800, 1, 1, 1, 20800), ('c', '三', NULL, 0, 1, 1, NULL) "
      "ON CONFLICT(id) DO UPDATE SET title = excluded.title, completed = "
      "excluded.completed";
  run(upsert);
  EXPECT_EQ(queue(), (std::vector<std::string>{"b:2", "a:3", "c:4"}));
  run("INSERT OR REPLACE INTO tasks (id, title, date, completed, createdAt, orderIndex) VALUES "
      "('b', '二改', 20800, 0, 1, 2)");
  EXPECT_EQ(queue(), (std::vector<std::string>{"a:3", "c:4", "b:5"})) << "a replace, too";
}

// A plan synced by an older version keeps that version's triggers, which name fewer columns or
// replace queue rows in a way an upsert makes fail: setting the schema up again leaves only the
// current ones.
TEST_F(SyncQueueTest, AnOlderVersionsTriggersAreReplaced) {
  run("DROP TRIGGER sync_queue_after_update");
  for (const char* name : {"sync_queue_on_update", "sync_queue_on_change"}) {
    run(std::string("CREATE TRIGGER ") + name +
        " AFTER UPDATE ON tasks WHEN NOT EXISTS (SELECT 1 FROM sync_meta WHERE key = "
        "'applying') AND (OLD.title IS NOT NEW.title OR OLD.remind IS NOT NEW.remind) BEGIN "
        "UPDATE sync_meta SET value = value + 1 WHERE key = 'seq'; INSERT OR REPLACE INTO "
        "sync_queue (id, seq) SELECT NEW.id, value FROM sync_meta WHERE key = 'seq'; END");
  }
  ASSERT_TRUE(install_sync_schema(db()).ok());
  auto triggers =
      sql_query(db(), "SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name");
  ASSERT_TRUE(triggers) << triggers.error();
  std::vector<std::string> names;
  for (const SqlRow& row : *triggers) names.push_back(sql_text(row[0]));
  EXPECT_EQ(names, (std::vector<std::string>{"sync_queue_after_delete", "sync_queue_after_insert",
                                             "sync_queue_after_update"}));
  run(kInsert + "('a', '一', 20800, 0, 1, 1, 20800)");
  run("UPDATE tasks SET notes = '记得带伞' WHERE id = 'a'");
  EXPECT_EQ(queue(), (std::vector<std::string>{"a:2"})) << "queued once, with a number of its own";
  ASSERT_TRUE(remove_sync_schema(db()).ok());
  auto left = sql_query(db(), "SELECT name FROM sqlite_master WHERE type = 'trigger'");
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->empty());
}

// Notes go into the tasks table and come back; a task's last agreed version stored by a version
// before notes has none.
TEST_F(SyncQueueTest, NotesAreStoredAndAnOlderBaseHasNone) {
  Task t{"a", "搬家", 20800, false, 1, 1, 20800};
  t.notes = "纸箱\n\t胶带, 记号笔";
  ASSERT_TRUE(save_task(db(), t).ok());
  auto loaded = load_task(db(), "a");
  ASSERT_TRUE(loaded && *loaded) << (loaded ? "no task" : loaded.error());
  EXPECT_EQ(**loaded, t);

  Json older = task_json(t);
  older.erase("notes");
  ASSERT_TRUE(sql_exec(db(),
                       "INSERT INTO sync_items (id, href, etag, ics, base) VALUES ('a', "
                       "'/cal/a.ics', 'e1', '', ?)",
                       {older.dump()}));
  auto item = load_item(db(), "a");
  ASSERT_TRUE(item && *item) << (item ? "no item" : item.error());
  Task expected = t;
  expected.notes.reset();
  EXPECT_EQ((*item)->base, expected);
}

TEST_F(SyncQueueTest, TheEnginesOwnWritesAndAStoppedSyncQueueNothing) {
  // While this key is in sync_meta the insert below is not queued; that is how the engine's own
  // writes are told from the user's.
  run("INSERT INTO sync_meta (key, value) VALUES ('applying', 1)");
  run(kInsert + "('a', '一', 20800, 0, 1, 1, 20800)");
  run("DELETE FROM sync_meta WHERE key = 'applying'");
  EXPECT_TRUE(queue().empty());
  ASSERT_TRUE(remove_sync_schema(db()).ok());
  run("UPDATE tasks SET title = '二'");  // no triggers left to fail or queue
  // With the sync tables gone, the count reads 0 rather than failing.
  EXPECT_EQ(pending_changes(db()), 0);
  ASSERT_TRUE(mark_for_reconcile(db()).ok());  // not set up: stays without sync tables
  EXPECT_EQ(pending_changes(db()), 0);
  ASSERT_TRUE(mark_for_reconcile(db(), true).ok());
  run("UPDATE tasks SET title = '三'");
  // The task row outlived the removal of the sync tables, and the new triggers counted its one
  // update.
  EXPECT_EQ(pending_changes(db()), 1);
}

TEST(SyncBridge, WithoutAnAccountItSaysSoAndRefusesHalfASetUp) {
  Bridge bridge;
  EventHub events;
  // Locals are destroyed in reverse order, so sync goes before the events and bridge it was given.
  Sync sync(events);
  sync.register_operations(bridge);
  using testing::call;
  const Answer status = call(bridge, "sync_status", Json::object());
  ASSERT_TRUE(status.ok) << status.error;
  EXPECT_EQ(status.value["configured"], false);
  EXPECT_EQ(status.value["state"], "off");
  EXPECT_TRUE(status.value["passwordKept"].is_null());

  // Complete but for the choice of a list, so it is refused for that alone.
  const Json account{{"server", "http://127.0.0.1:9/"}, {"user", "me"}, {"password", "pw"}};
  struct {
    const char* what;
    Json args;
    const char* error;
  } refused[] = {
      {"no password", {{"server", "http://127.0.0.1:9/"}, {"user", "me"}}, "password"},
      {"no list", account, "exactly one of listUrl and newList"},
      {"two lists",
       {{"server", "http://127.0.0.1:9/"},
        {"user", "me"},
        {"password", "pw"},
        {"listUrl", "http://127.0.0.1:9/l/"},
        {"newList", "x"}},
       "exactly one of listUrl and newList"},
  };
  for (const auto& c : refused) {
    const Answer a = call(bridge, "sync_setup", c.args);
    EXPECT_FALSE(a.ok) << c.what;
    // Looks for the part of the message that names the problem, so the wording around it is free
    // to differ.
    EXPECT_NE(a.error.find(c.error), std::string::npos) << c.what << ": " << a.error;
  }
  // Also shows that the refused set-ups kept nothing: sync still counts as not set up.
  const Answer now = call(bridge, "sync_now", Json::object());
  EXPECT_FALSE(now.ok);
  EXPECT_EQ(now.error, "还没有设置同步");
  const Answer stop = call(bridge, "sync_stop", Json::object());
  ASSERT_TRUE(stop.ok) << stop.error;
  EXPECT_EQ(stop.value["configured"], false);
  // Plain http to another machine is refused before anything is sent.
  const Answer far = call(bridge, "sync_discover",
                          {{"server", "http://192.0.2.1/"}, {"user", "me"}, {"password", "pw"}});
  EXPECT_FALSE(far.ok);
  // The message has to point to https, which tells this refusal from a connection that merely
  // failed.
  EXPECT_NE(far.error.find("https"), std::string::npos) << far.error;
}

}  // namespace
}  // namespace lumaro
