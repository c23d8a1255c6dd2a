// Files the user chooses: dialog_save_file asks where to save, and file_write_text writes only
// to a file chosen that way during this run, atomically, so that a failed write leaves the old
// content intact; dialog_open_file asks which file to open, and file_read_text reads only a
// file chosen that way during this run, as text, up to a size cap.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "bridge/bridge.h"

namespace lumaro {

// The paths a file dialog returned during this run. Main thread only.
class PathGrants {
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

// The most file_read_text reads: an import is a plan of tasks, not a library.
constexpr size_t kMaxReadBytes = 8u << 20;

// The whole file at `path` as text, with clear errors (in the interface's language, as the user
// sees them) for what is not a regular file, larger than kMaxReadBytes, or not UTF-8 text
// (binary data, NUL bytes; the error names the line).
Result<std::string> read_text_file(const std::string& path);

// What dialog_save_file and dialog_open_file were asked for.
struct SaveOptions {
  struct Filter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
  };
  std::string default_path;  // a proposed file name, or empty
  std::vector<Filter> filters;
};

// Decodes a dialog's `options`: {defaultPath?: text, filters?: [{name, extensions}]}; `op`
// names the operation in errors.
Result<SaveOptions> decode_save_options(const Json& args,
                                        std::string_view op = "dialog_save_file");

// Asks the user for a file, without blocking the host: `done` gets the chosen absolute path,
// or none when the user cancels. REQUIRES: main thread
using ChoosePath = std::function<void(
    const SaveOptions& options, std::function<void(std::optional<std::string> path)> done)>;
using ChooseSavePath = ChoosePath;

class Files : public Facility {
 public:
  Files(ChoosePath choose_save, ChoosePath choose_open)
      : choose_save_(std::move(choose_save)), choose_open_(std::move(choose_open)) {}

  // Adds dialog_save_file, file_write_text, dialog_open_file and file_read_text to the bridge.
  void register_operations(Bridge& bridge) override;

 private:
  ChoosePath choose_save_;
  ChoosePath choose_open_;
  PathGrants write_grants_;
  PathGrants read_grants_;
};

}  // namespace lumaro
