#include "reminders/wall_clock_timer.h"

#include <glib-unix.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace lumaro {

Result<std::unique_ptr<WallClockTimer>> WallClockTimer::create() {
  const int fd = timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
  if (fd < 0) return Error{std::string("timerfd_create: ") + std::strerror(errno)};
  return std::unique_ptr<WallClockTimer>(new WallClockTimer(fd));
}

WallClockTimer::WallClockTimer(int fd) : fd_(fd) {
  source_ = g_unix_fd_add(fd_, G_IO_IN, on_ready, this);
}

WallClockTimer::~WallClockTimer() {
  g_source_remove(source_);
  close(fd_);
}

void WallClockTimer::arm(std::optional<int64_t> at_ms) {
  itimerspec spec{};
  int flags = 0;
  if (at_ms) {
    // A zero time disarms: an instant already past is taken as the first nanosecond.
    const int64_t at = std::max<int64_t>(*at_ms, 0);
    spec.it_value.tv_sec = static_cast<time_t>(at / 1000);
    spec.it_value.tv_nsec = static_cast<long>(at % 1000) * 1000000L;
    if (at == 0) spec.it_value.tv_nsec = 1;
    flags = TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET;
  }
  if (timerfd_settime(fd_, flags, &spec, nullptr) != 0) {
    g_warning("reminders: the timer could not be armed: %s", std::strerror(errno));
  }
}

gboolean WallClockTimer::on_ready(gint fd, GIOCondition, gpointer self) {
  uint64_t expirations = 0;
  const ssize_t got = read(fd, &expirations, sizeof expirations);
  // ECANCELED: the wall clock was set, so the instant armed may now be far off or past.
  if (got < 0 && errno != ECANCELED) return G_SOURCE_CONTINUE;  // EAGAIN: nothing yet
  auto* timer = static_cast<WallClockTimer*>(self);
  if (timer->wake_) timer->wake_();
  return G_SOURCE_CONTINUE;
}

}  // namespace lumaro
