// The reminders' timerfd on the wall clock: it fires once at its instant, at once for an
// instant already past (the epoch too, which the kernel would take as "disarm"), and not at
// all once disarmed or armed again for later.
#include "reminders/wall_clock_timer.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace lumaro {
namespace {

int64_t now_ms() { return g_get_real_time() / 1000; }

// Runs the main context for `ms`.
void run_for(int64_t ms) {
  const gint64 until = g_get_monotonic_time() + ms * 1000;
  while (g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE);
}

TEST(WallClockTimer, FiresOnceAtItsInstant) {
  struct Case {
    const char* name;
    std::optional<int64_t> first;   // ms from now
    std::optional<int64_t> second;  // armed again at once; none: not armed again
    bool disarm;
    int wakes;
  };
  for (const Case& c : {Case{"soon", 50, std::nullopt, false, 1},
                        Case{"already past", -1000, std::nullopt, false, 1},
                        Case{"disarmed", 50, std::nullopt, true, 0},
                        Case{"armed again for later", 50, 60000, false, 0}}) {
    SCOPED_TRACE(c.name);
    auto timer = WallClockTimer::create();
    ASSERT_TRUE(timer) << timer.error();
    int wakes = 0;
    (*timer)->on_wake([&wakes] { ++wakes; });
    (*timer)->arm(now_ms() + *c.first);
    if (c.second) (*timer)->arm(now_ms() + *c.second);
    if (c.disarm) (*timer)->arm(std::nullopt);
    run_for(400);
    EXPECT_EQ(wakes, c.wakes);
  }
}

TEST(WallClockTimer, TheEpochIsPastNotDisarmed) {
  auto timer = WallClockTimer::create();
  ASSERT_TRUE(timer) << timer.error();
  int wakes = 0;
  (*timer)->on_wake([&wakes] { ++wakes; });
  (*timer)->arm(0);
  run_for(200);
  EXPECT_EQ(wakes, 1);
}

}  // namespace
}  // namespace lumaro
