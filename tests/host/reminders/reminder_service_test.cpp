// The reminder service's checks on a plan database, with a fake clock, fake notifications and
// a fake timer: what fires once and only once, across restarts, what a snooze stores and arms,
// which snoozes are dropped, and the panel when a notification cannot be shown.
#include "reminders/reminder_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/sqlite.h"
#include "storage/plan_schema.h"
#include "test_support.h"

namespace lumaro {
namespace {

using testing::ScopedTimeZone;

namespace chr = std::chrono;

// Times are in milliseconds since the Unix epoch, while days are whole day numbers since
// 1970-01-01.
constexpr int64_t kMinute = 60 * 1000;
constexpr int64_t kHour = 60 * kMinute;

int64_t day_of(int y, unsigned m, unsigned d) {
  return chr::sys_days{chr::year{y} / m / d}.time_since_epoch().count();
}

// 2027-03-10, a Wednesday; the tests run in Shanghai (UTC+8, no DST).
const int64_t kToday = day_of(2027, 3, 10);
// The instant of a local time on a day relative to kToday.
int64_t local(int h, int mi, int64_t days = 0) {
  // Shanghai is eight hours ahead of UTC, so 9:00 there is 01:00 UTC on the same day. An hour
  // before 8 gives a negative offset and falls on the UTC day before, as it should: 7:45 becomes
  // 23:45.
  return (kToday + days) * 24 * kHour + (h - 8) * kHour + mi * kMinute;
}

// Stands in for the desktop's notifications. It keeps what was shown and stores the two callbacks,
// so a test can act as the user by calling action or closed itself.
class FakeNotifier : public Notifier {
 public:
  struct Sent {
    std::string summary;
    std::string body;
  };
  void listen(Action on_action, Closed on_closed) override {
    action = std::move(on_action);
    closed = std::move(on_closed);
  }
  void show(const std::string& summary, const std::string& body, Shown shown) override {
    // The attempt is recorded before the failure is reported, so sent also holds notifications
    // that could not be shown.
    sent.push_back({summary, body});
    if (failing) return shown(Error{"org.freedesktop.DBus.Error.ServiceUnknown"});
    // The answer comes back within the call. Ids start at 1 and rise by one, so the latest id is
    // next_id - 1.
    shown(next_id++);
  }
  std::vector<Sent> sent;
  bool failing = false;
  uint32_t next_id = 1;
  Action action;
  Closed closed;
};

// Remembers the last time asked for and never fires by itself. An empty armed means that no
// wake-up is wanted. The tests move the clock and call check() themselves instead of using wake.
class FakeTimer : public WakeTimer {
 public:
  void on_wake(std::function<void()> fn) override { wake = std::move(fn); }
  void arm(std::optional<int64_t> at_ms) override { armed = at_ms; }
  std::function<void()> wake;
  std::optional<int64_t> armed;
};

class ReminderServiceTest : public ::testing::Test {
 protected:
  // The zone is set first because "today" and the clock times in the bodies depend on it. The
  // schema must be in place and the event names subscribed before the service starts, since an
  // event without a subscription is lost.
  ReminderServiceTest() : zone_("Asia/Shanghai") {
    auto opened = open_sqlite(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    db_ = std::move(*opened);
    EXPECT_TRUE(migrate_plan(db_.get()));
    events_.set_delivery([this](const Json& message) { delivered_.push_back(message); });
    events_.subscribe("reminder-open");
    events_.subscribe("reminder-done");
    start();
  }

  // A new service on the same plan, as after the program was restarted.
  void start() {
    // The service is the only thing replaced. Database, clock, fakes and logs belong to the
    // fixture and live on, so whatever the new service knows of the past it has to read from the
    // plan.
    service_.reset();
    service_.emplace(ReminderService::Parts{
        .clock = [this] { return now_; },
        .plan = [this](auto work, auto done) { done(work(db_.get())); },
        .notifier = notifier_,
        .timer = timer_,
        .events = events_,
        .show_panel = [this] { ++panel_shown_; },
    });
  }

  void exec(const std::string& sql, const std::vector<SqlValue>& args = {}) {
    // A failed ASSERT leaves this helper but not the test that called it; the test goes on and is
    // reported as failed.
    ASSERT_TRUE(sql_exec(db_.get(), sql, args)) << sql;
  }
  // time is in minutes after midnight, so 14 * 60 + 30 = 870 is 14:30, and no value means an
  // all-day task. A remind of 0 fires at the time itself; no value is stored as NULL and means no
  // reminder. date and originalDate start out equal.
  void add_task(const std::string& id, const std::string& title, int64_t day,
                std::optional<int> time, std::optional<int> remind) {
    const auto opt = [](std::optional<int> v) { return v ? SqlValue(int64_t{*v}) : SqlValue(nullptr); };
    exec("INSERT INTO tasks (id, title, date, originalDate, completed, createdAt, orderIndex, time, "
         "remind) VALUES (?, ?, ?, ?, 0, 1, 1, ?, ?)",
         {id, title, day, day, opt(time), opt(remind)});
  }
  // Reads a single integer of whatever kind, such as lastChecked or a snooze's time. A value that
  // is not an integer gives -1, which no test expects.
  int64_t count(const std::string& sql) {
    return sql_integer(*sql_value(db_.get(), sql)).value_or(-1);
  }
  // Runs a check at `at`.
  void check_at(int64_t at) {
    now_ = at;
    service_->check();
  }
  std::vector<std::string> bodies() const {
    std::vector<std::string> out;
    for (const auto& s : notifier_.sent) out.push_back(s.body);
    return out;
  }

  ScopedTimeZone zone_;
  SqliteConnection db_;
  int64_t now_ = 0;
  FakeNotifier notifier_;
  FakeTimer timer_;
  EventHub events_;
  std::vector<Json> delivered_;
  int panel_shown_ = 0;
  // Declared last so that it is destroyed first, while the notifier, timer and hub it refers to
  // still exist.
  std::optional<ReminderService> service_;
};

TEST_F(ReminderServiceTest, FiresOnceAndNeverTwiceAcrossARestart) {
  add_task("t", "交报告", kToday, 14 * 60 + 30, 0);
  check_at(local(9, 0));
  EXPECT_TRUE(notifier_.sent.empty()) << "the first check of a plan fires nothing";
  EXPECT_EQ(timer_.armed, local(14, 30));
  EXPECT_EQ(count("SELECT lastChecked FROM reminder_state"), local(9, 0));

  // The check falls exactly on the reminder's time, which already counts as due.
  check_at(local(14, 30));
  ASSERT_EQ(notifier_.sent.size(), 1u);
  EXPECT_EQ(notifier_.sent[0].summary, "交报告");
  EXPECT_EQ(notifier_.sent[0].body, "今天 14:30");
  EXPECT_EQ(timer_.armed, std::nullopt) << "nothing left to wake for";
  check_at(local(14, 31));
  start();
  check_at(local(14, 40));
  EXPECT_EQ(notifier_.sent.size(), 1u) << "not again, not after a restart either";
}

TEST_F(ReminderServiceTest, ARestartAfterTheTimeGivesOneMissed) {
  add_task("t", "交报告", kToday, 14 * 60 + 30, 0);
  // Added second but reported first, so missed reminders come in order of time. The body names the
  // task's own time, 10:00, whatever the value of remind.
  add_task("early", "买菜", kToday, 10 * 60, 30);
  check_at(local(9, 0));
  // Nothing may run between 9:00 and 15:00, so the old service goes before the clock is moved.
  service_.reset();  // the program is off past both reminders
  now_ = local(15, 0);
  start();
  service_->check();
  EXPECT_EQ(bodies(), (std::vector<std::string>{"错过的提醒 · 今天 10:00", "错过的提醒 · 今天 14:30"}));
  check_at(local(15, 1));
  EXPECT_EQ(notifier_.sent.size(), 2u);
}

TEST_F(ReminderServiceTest, AReminderSetInThePastNeverFiresOneAheadIsArmed) {
  check_at(local(9, 0));
  // Later the page adds two tasks: one whose reminder is already past, one a minute ahead.
  add_task("past", "过去", kToday, 10 * 60, 0);
  // The past task's 10:00 also lies between the checks at 9:00 and 11:00, yet it stays silent.
  // Lying between two checks is thus not enough to fire: in the restart test the tasks were
  // already in the plan at the earlier check.
  add_task("soon", "马上", kToday, 11 * 60 + 1, 0);
  check_at(local(11, 0));
  EXPECT_TRUE(notifier_.sent.empty());
  EXPECT_EQ(timer_.armed, local(11, 1));
  check_at(local(11, 1));
  ASSERT_EQ(notifier_.sent.size(), 1u);
  EXPECT_EQ(notifier_.sent[0].summary, "马上");
}

TEST_F(ReminderServiceTest, TheDefaultTimeComesFromTheSettings) {
  add_task("allday", "全天", kToday + 1, std::nullopt, 0);
  struct Case {
    const char* name;
    std::optional<std::string> setting;
    int64_t armed;
  };
  for (const Case& c : {Case{"absent", std::nullopt, local(9, 0, 1)},
                        Case{"set", "07:45", local(7, 45, 1)},
                        Case{"malformed", "7:45", local(9, 0, 1)},
                        Case{"out of range", "24:00", local(9, 0, 1)}}) {
    SCOPED_TRACE(c.name);
    // The row must go before each case, both for the "absent" case and so that no earlier value is
    // left behind.
    exec("DELETE FROM settings");
    if (c.setting) exec("INSERT INTO settings (key, value) VALUES ('reminder_time', ?)", {*c.setting});
    // The clock stays at 12:00 and the service is not restarted, so each check has to read the
    // setting anew and arm the timer again.
    check_at(local(12, 0));
    EXPECT_EQ(timer_.armed, c.armed);
  }
  // The last setting, "24:00", is invalid, so 9:00 applies. The check at 7:45 must send nothing,
  // although that time was armed in an earlier case, and the single body comes from 9:00.
  check_at(local(7, 45, 1));
  check_at(local(9, 0, 1));
  EXPECT_EQ(bodies(), std::vector<std::string>{"今天"}) << "an all-day task has no time to show";
}

TEST_F(ReminderServiceTest, ActionsOpenCompleteOrSnooze) {
  add_task("t", "交报告", kToday, 14 * 60 + 30, 0);
  check_at(local(9, 0));
  check_at(local(14, 30));
  ASSERT_EQ(notifier_.sent.size(), 1u);

  notifier_.action(99, "default");  // not one of ours
  EXPECT_EQ(panel_shown_, 0);
  // The first notification has id 1. It stays known after "done", so "default" still works on it;
  // only closed(1) ends that. "done" sends an event and leaves the panel alone, while "default"
  // does both.
  notifier_.action(1, "done");
  EXPECT_EQ(panel_shown_, 0);
  notifier_.action(1, "default");
  EXPECT_EQ(panel_shown_, 1);
  ASSERT_EQ(delivered_.size(), 2u);
  EXPECT_EQ(delivered_[0]["event"], "reminder-done");
  EXPECT_EQ(delivered_[0]["payload"], (Json{{"id", "t"}, {"day", kToday}}));
  EXPECT_EQ(delivered_[1]["event"], "reminder-open");
  EXPECT_EQ(delivered_[1]["payload"], (Json{{"id", "t"}}));
  notifier_.closed(1);
  notifier_.action(1, "done");
  EXPECT_EQ(delivered_.size(), 2u) << "a closed notification is no longer acted on";
}

TEST_F(ReminderServiceTest, ASnoozeIsStoredArmedAndFiresAfterARestart) {
  struct Case {
    const char* name;
    const char* key;
    int64_t at;
    const char* body;
  };
  // The first two times count from the click at 14:30: ten minutes give 14:40, an hour gives
  // 15:30. "Tomorrow" keeps the time of day, and the body then says 昨天 because the task still
  // belongs to the day before.
  for (const Case& c : {Case{"ten minutes", "snooze", local(14, 40), "今天 14:30"},
                        Case{"an hour", "snooze-hour", local(15, 30), "今天 14:30"},
                        Case{"tomorrow", "snooze-tomorrow", local(14, 30, 1), "昨天 14:30"}}) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM tasks");
    exec("DROP TABLE IF EXISTS reminder_state");  // each case starts as a plan never checked
    notifier_.sent.clear();
    start();
    add_task("t", "交报告", kToday, 14 * 60 + 30, 0);
    check_at(local(9, 0));
    check_at(local(14, 30));
    ASSERT_EQ(notifier_.sent.size(), 1u);
    // The ids keep rising from case to case as the notifier is not reset. The first case uses 1
    // and 2, so the second case acts on 3.
    notifier_.action(notifier_.next_id - 1, c.key);
    EXPECT_EQ(count("SELECT at FROM reminder_snoozes WHERE taskId = 't'"), c.at);
    EXPECT_EQ(timer_.armed, c.at);
    // The restart comes before the snooze is due, so it can fire only from the stored row.
    start();
    check_at(c.at);
    ASSERT_EQ(notifier_.sent.size(), 2u);
    EXPECT_EQ(notifier_.sent[1].body, c.body);
    EXPECT_EQ(count("SELECT count(*) FROM reminder_snoozes"), 0);
    // Firing removed the row, so a check one minute later sends nothing more.
    check_at(c.at + kMinute);
    EXPECT_EQ(notifier_.sent.size(), 2u);
  }
}

TEST_F(ReminderServiceTest, ASnoozeOfATaskThatChangedIsDropped) {
  struct Case {
    const char* name;
    const char* change;
    bool fires;
  };
  for (const Case& c : {Case{"unchanged", "SELECT 1", true},
                        Case{"completed", "UPDATE tasks SET completed = 1", false},
                        Case{"deleted", "DELETE FROM tasks", false},
                        Case{"no reminder now", "UPDATE tasks SET remind = NULL", false},
                        Case{"moved on", "UPDATE tasks SET date = date + 7, originalDate = date + 7",
                             false},
                        Case{"carried over to a later day",
                             "UPDATE tasks SET date = date + 1", true}}) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM tasks");
    notifier_.sent.clear();
    add_task("t", "交报告", kToday, 14 * 60 + 30, 0);
    // This check is one minute past the reminder, so the task itself stays silent and whatever is
    // sent at 14:40 comes from the snooze.
    check_at(local(14, 31));
    // The row is written directly, without a notification to click, so the service learns of it at
    // the next check, which arms 14:40.
    exec("INSERT INTO reminder_snoozes (taskId, day, at) VALUES ('t', ?, ?)",
         {kToday, local(14, 40)});
    check_at(local(14, 32));
    EXPECT_EQ(timer_.armed, local(14, 40));
    exec(c.change);
    check_at(local(14, 40));
    // What matters in the last two cases is originalDate: "moved on" changes it, while "carried
    // over" leaves it at kToday, the day stored with the snooze.
    EXPECT_EQ(notifier_.sent.size(), c.fires ? 1u : 0u);
    // The row goes in every case, whether the snooze fired or was dropped.
    EXPECT_EQ(count("SELECT count(*) FROM reminder_snoozes"), 0);
  }
}

TEST_F(ReminderServiceTest, AFailedNotificationShowsThePanel) {
  add_task("t", "交报告", kToday, 14 * 60 + 30, 0);
  check_at(local(9, 0));
  notifier_.failing = true;
  check_at(local(14, 30));
  // The failure takes the same way as a click on the notification: the panel opens and
  // reminder-open names the task.
  EXPECT_EQ(panel_shown_, 1);
  ASSERT_EQ(delivered_.size(), 1u);
  EXPECT_EQ(delivered_[0]["event"], "reminder-open");
  EXPECT_EQ(delivered_[0]["payload"], (Json{{"id", "t"}}));
}

TEST_F(ReminderServiceTest, OneBadTaskDoesNotSilenceTheOthers) {
  add_task("bad", "坏的", kToday, 14 * 60, 0);
  // There is no WHERE, so this must run before the second task is added, or that one would get the
  // broken rule as well.
  exec("UPDATE tasks SET rule = 'FREQ=NONSENSE'");
  add_task("t", "交报告", kToday, 14 * 60 + 30, 0);
  check_at(local(9, 0));
  // The bad task's 14:00 would come first, so 14:30 shows that it was passed over and the other
  // one kept.
  EXPECT_EQ(timer_.armed, local(14, 30));
}

TEST(ReminderBody, SaysTheDayAndTime) {
  ScopedTimeZone zone("Asia/Shanghai");
  struct Case {
    const char* name;
    int64_t day;
    std::optional<int> time;
    bool missed;
    const char* body;
  };
  // One minute before midnight, so the day words must come from calendar days and not from elapsed
  // hours: 9:00 tomorrow is only about nine hours away.
  const int64_t now = local(23, 59);
  for (const Case& c : {
           Case{"today", kToday, 14 * 60 + 30, false, "今天 14:30"},
           Case{"tomorrow", kToday + 1, 9 * 60, false, "明天 09:00"},
           Case{"yesterday, missed", kToday - 1, 0, true, "错过的提醒 · 昨天 00:00"},
           Case{"later this year", day_of(2027, 12, 17), 14 * 60 + 30, false, "12月17日 周五 14:30"},
           Case{"another year", day_of(2028, 1, 3), 8 * 60 + 5, false, "2028年1月3日 周一 08:05"},
           Case{"all day", kToday + 2, std::nullopt, false, "3月12日 周五"},
       }) {
    // A time of 0 is midnight and prints as 00:00, unlike no time at all, which leaves the clock
    // part out. Beyond yesterday and tomorrow the date and weekday are written, with the year
    // added when it differs from the current one.
    EXPECT_EQ(reminder_body(c.day, c.time, now, c.missed), c.body) << c.name;
  }
}

}  // namespace
}  // namespace lumaro
