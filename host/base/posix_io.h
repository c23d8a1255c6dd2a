// Small POSIX file helpers shared by the host's writers.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace lumaro {

// Writes all of `data`, retrying short and interrupted writes. False on failure, errno set.
bool write_all(int fd, std::string_view data);

// Creates or truncates `path` (with `mode` before the umask) and writes `data` to it. False on
// any failure, errno set.
bool write_whole_file(const std::string& path, std::string_view data, mode_t mode = 0666);

}  // namespace lumaro
