// The reminders' one timer: a timerfd on the wall clock, watched by the main loop. It fires
// after a suspend that passed its time, and a change of the system clock ends it early so that
// the reminders are checked and the timer armed again.
#pragma once

#include <glib.h>

#include <functional>
#include <optional>

#include "base/result.h"
#include "reminders/reminder_service.h"

namespace lumaro {

class WallClockTimer : public WakeTimer {
 public:
  // An error when the kernel refuses the timer.
  static Result<std::unique_ptr<WallClockTimer>> create();
  ~WallClockTimer() override;
  WallClockTimer(const WallClockTimer&) = delete;
  WallClockTimer& operator=(const WallClockTimer&) = delete;

  void on_wake(std::function<void()> wake) override { wake_ = std::move(wake); }
  void arm(std::optional<int64_t> at_ms) override;

 private:
  explicit WallClockTimer(int fd);
  static gboolean on_ready(gint fd, GIOCondition condition, gpointer self);

  int fd_;
  guint source_ = 0;
  std::function<void()> wake_;
};

}  // namespace lumaro
