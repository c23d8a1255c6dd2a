// Saving files the user chooses: dialog_save_file asks where, and file_write_text writes only
// to a file chosen that way during this run, atomically, so that a failed write leaves the old
// content intact.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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

// What dialog_save_file was asked for.
struct SaveOptions {
  struct Filter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
  };
  std::string default_path;  // a proposed file name, or empty
  std::vector<Filter> filters;
};

// Decodes dialog_save_file's `options`: {defaultPath?: text, filters?: [{name, extensions}]}.
Result<SaveOptions> decode_save_options(const Json& args);

// Asks the user where to save, without blocking the host: `done` gets the chosen absolute path,
// or none when the user cancels. REQUIRES: main thread
using ChooseSavePath = std::function<void(
    const SaveOptions& options, std::function<void(std::optional<std::string> path)> done)>;

class Files : public Facility {
 public:
  explicit Files(ChooseSavePath choose) : choose_(std::move(choose)) {}

  // Adds dialog_save_file and file_write_text to the bridge.
  void register_operations(Bridge& bridge) override;

 private:
  ChooseSavePath choose_;
  WriteGrants grants_;
};

}  // namespace lumaro
