// A guard that lets one event through per interval: the tray icon's clicks (500 ms) and the
// global shortcuts, whose held keys repeat (750 ms).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace lumaro {

class Debounce {
 public:
  using Clock = std::function<int64_t()>;  // milliseconds

  Debounce(int64_t interval_ms, Clock clock)
      : interval_ms_(interval_ms), clock_(std::move(clock)) {}

  // True when at least the interval has passed since the last event that passed (a signed
  // comparison: after a clock is set back, events wait until it passes the stored time again).
  bool accept() {
    const int64_t now = clock_();
    if (now - last_ms_ < interval_ms_) return false;
    last_ms_ = now;
    return true;
  }

  // Milliseconds since the Unix epoch; 0 before it.
  static int64_t wall_clock_ms() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return ms < 0 ? 0 : ms;
  }

  // Milliseconds of a clock that never goes back.
  static int64_t steady_clock_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

 private:
  int64_t interval_ms_;
  Clock clock_;
  int64_t last_ms_ = 0;
};

}  // namespace lumaro
