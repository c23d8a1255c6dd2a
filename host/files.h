// Writing the exported plan: only to files the user chose in the save dialog during this run,
// and atomically, so that a failed write leaves the old content intact.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "bridge.h"
#include "result.h"

namespace lumaro {

// The paths the save dialog returned during this run. Main thread only.
class WriteGrants {
 public:
  void grant(const std::string& path) { paths_.insert(path); }
  bool allows(std::string_view path) const { return paths_.find(path) != paths_.end(); }

 private:
  std::set<std::string, std::less<>> paths_;
};

// Replaces the file at `path` with exactly `contents`: a symlink is followed to its real file,
// the bytes go to a temporary file in the same directory, which is flushed and renamed over
// the target, keeping an existing file's mode. Where the directory takes no new file but the
// file itself is writable, it is rewritten in place. Creates no directories.
Status write_file_atomically(const std::string& path, std::string_view contents);

// Adds file_write_text to the bridge. REQUIRES: `grants` outlives `bridge`
void register_file_operations(Bridge& bridge, const WriteGrants& grants);

}  // namespace lumaro
