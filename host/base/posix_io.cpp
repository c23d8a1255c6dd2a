/*
 * Writes byte ranges to descriptors and whole files, reporting failure through errno.
 */
#include "base/posix_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace lumaro {

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool write_whole_file(const std::string& path, std::string_view data, mode_t mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  const bool written = write_all(fd, data);
  // close() may overwrite errno, so the write's own error is kept and put back. A failing close()
  // also fails the call, since it can report a delayed write error.
  const int saved = errno;
  const bool closed = close(fd) == 0;
  if (!written) errno = saved;
  return written && closed;
}

}  // namespace lumaro
