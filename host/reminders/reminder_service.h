// Task reminders as the running host fires them: one check shows what fell due since the last
// one, keeps the last check and the snoozes in the plan, and arms the one timer for what comes
// next. The clock, the notifications and the timer are handed in, so that tests can fake them.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "bridge/events.h"

namespace lumaro {

// How much later each snooze action shows a reminder again ("snooze-tomorrow": the same
// wall-clock time on the next day).
inline constexpr int64_t kSnoozeMs = int64_t{10} * 60 * 1000;
inline constexpr int64_t kSnoozeHourMs = int64_t{60} * 60 * 1000;

// The notification's body: the occurrence's day as the interface says it ("今天", "明天",
// "昨天", "12月18日 周五", with the year when it is not this year's) relative to the local day
// of `now_ms`, and the task's time ("今天 14:30"); a missed one begins "错过的提醒 · ".
std::string reminder_body(int64_t day, std::optional<int> time, int64_t now_ms, bool missed);

// The desktop's notifications.
class Notifier {
 public:
  using Shown = std::function<void(Result<uint32_t>)>;
  using Action = std::function<void(uint32_t id, const std::string& key)>;
  using Closed = std::function<void(uint32_t id)>;

  virtual ~Notifier() = default;
  // Where the actions invoked on notifications, and their closing, are told.
  virtual void listen(Action on_action, Closed on_closed) = 0;
  // Shows a notification with the reminder's actions; `shown` gets its id, or why it could not
  // be shown, on the main thread (at once or later).
  virtual void show(const std::string& summary, const std::string& body, Shown shown) = 0;
};

// The one timer of the reminders, on the wall clock.
class WakeTimer {
 public:
  virtual ~WakeTimer() = default;
  // What runs when the timer fires, or when the wall clock was set and the arming is stale.
  virtual void on_wake(std::function<void()> wake) = 0;
  // Fires at `at_ms` (ms since the epoch) or at once when that has passed, replacing the
  // arming before; none disarms.
  virtual void arm(std::optional<int64_t> at_ms) = 0;
};

// Runs `work` on the plan's writer connection, behind the page's writes, and `done` with its
// result on the main thread (Databases::write_file on the plan file); or, before the page's
// first start made the plan, only `done`, with the error kNoPlanYet.
inline constexpr const char* kNoPlanYet = "there is no plan yet";
using PlanAccess = std::function<void(std::function<Result<std::string>(sqlite3*)> work,
                                      std::function<void(Result<std::string>)> done)>;

// One reminder shown by a check: the task and its occurrence.
struct FiredReminder {
  std::string id;
  int64_t day = 0;
  std::optional<int> time;
  std::string title;
  bool missed = false;
  bool snoozed = false;

  bool operator==(const FiredReminder&) const = default;
};

struct CheckOutcome;

class ReminderService {
 public:
  struct Parts {
    std::function<int64_t()> clock;  // ms since the epoch
    PlanAccess plan;
    Notifier& notifier;
    WakeTimer& timer;
    EventHub& events;
    std::function<void()> show_panel;
  };

  explicit ReminderService(Parts parts);
  ~ReminderService();
  ReminderService(const ReminderService&) = delete;
  ReminderService& operator=(const ReminderService&) = delete;

  // Fires the reminders due since the last check and the snoozes due now, stores the check
  // before showing anything (a crash loses a reminder rather than showing one twice), then
  // arms the timer for the earliest reminder or snooze to come. The first check of a plan
  // fires nothing; the first of a process fires, once each, what was missed while it was off;
  // a reminder just set to an instant already past never fires. A check asked for while one
  // runs runs once more after it.
  void check();

  // An action invoked on a notification this service showed: "default" shows the panel and
  // emits "reminder-open" {id}; "done" emits "reminder-done" {id, day}; "snooze",
  // "snooze-hour" and "snooze-tomorrow" store a snooze and re-arm. Other ids are not ours.
  void on_action(uint32_t notification, const std::string& key);
  void on_closed(uint32_t notification);

  // What the last check fired, for tests.
  const std::vector<FiredReminder>& last_fired() const { return last_fired_; }

 private:
  void finish_check(Result<std::string> result, const CheckOutcome& out);
  void show(const FiredReminder& fired, int64_t now_ms);
  void snooze(const FiredReminder& fired, int64_t at_ms);

  Parts parts_;
  // The notifications shown by this process and still open, by id.
  std::map<uint32_t, FiredReminder> open_;
  std::vector<FiredReminder> last_fired_;
  bool checking_ = false;
  bool check_again_ = false;
  // Whether a check of this process has succeeded, and the instant it armed the timer for.
  bool checked_ = false;
  std::optional<int64_t> armed_;
  // Answers that arrive after the service is gone find it expired.
  std::shared_ptr<ReminderService*> self_;
};

}  // namespace lumaro
