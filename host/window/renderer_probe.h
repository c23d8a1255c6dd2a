// Which GL renderer the engine would get on this display, asked of a throwaway EGL context in
// a child process: a driver that hangs or crashes takes only the child, and the host keeps no
// context of its own. Started before the toolkit and read just before the web view is made;
// the two overlap.
#pragma once

#include <sys/types.h>

#include <string>

#include "base/result.h"

namespace lumaro {

class RendererProbe {
 public:
  // Forks the child. REQUIRES: no other thread yet (the child runs on after fork)
  static RendererProbe start();

  RendererProbe(RendererProbe&& other) noexcept;
  RendererProbe& operator=(RendererProbe&&) = delete;
  RendererProbe(const RendererProbe&) = delete;
  ~RendererProbe();

  // The renderer string, or why there is none (no EGL display, no context, a child that took
  // longer than `timeout_ms`). Call once.
  Result<std::string> finish(int timeout_ms);

 private:
  RendererProbe(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
  void end_child();

  pid_t pid_ = -1;
  int fd_ = -1;
};

}  // namespace lumaro
