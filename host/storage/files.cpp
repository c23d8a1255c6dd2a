/*
 * Serves four bridge operations: two dialogs that record the path the user picks, and a write and
 * a read that check that record before touching the disk. Each dialog handler decodes its options,
 * waits for the chosen path, adds it to the write or the read grants and answers with it. The
 * write and read handlers look the path up in the matching grants first, then hand the slow disk
 * work to a background task that uses the free functions here. Those functions report failure
 * through their result, with the system's reason taken from errno.
 */
#include "storage/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "base/posix_io.h"
#include "base/worker.h"

namespace lumaro {
namespace {

// Reads errno when called, so a caller that cleans up after a failure must put the failure's errno
// back first.
Error os_error(const std::string& what, const std::string& path) {
  return Error{"cannot " + what + " " + path + ": " + std::strerror(errno)};
}

// The process umask, read without changing it (umask(2) would race with other threads).
mode_t current_umask() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The offset 6 skips "Umask:", strtoul skips the blank after it, and base 8 reads the digits
    // as octal, so "0022" gives 022.
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  }
  return 022;
}

// Opens without O_CREAT, so the target must already exist; the caller has checked that.
Status write_in_place(const std::string& target, std::string_view contents) {
  const int fd = open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return os_error("write", target);
  const bool ok = write_all(fd, contents) && fsync(fd) == 0;
  // close may overwrite errno, which os_error needs below.
  const int saved = errno;
  close(fd);
  errno = saved;
  if (!ok) return os_error("write", target);
  return ok_status();
}

}  // namespace

Status write_file_atomically(const std::string& path, std::string_view contents) {
  // A leading slash also guarantees that the rfind below finds one.
  if (path.empty() || path.front() != '/') return Error{"not an absolute path: " + path};
  std::string target = path;
  struct stat st {};
  // lstat looks at the link itself. Renaming over the link would replace it and leave its real
  // file unchanged, so the write goes to the resolved path; a dangling link fails in realpath.
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char real[PATH_MAX];
    if (realpath(path.c_str(), real) == nullptr) return os_error("resolve", path);
    target = real;
  }
  const bool exists = stat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) return Error{"not a regular file: " + target};
  // A new file gets the usual creation mode: with umask 022, 0666 becomes 0644. An existing file
  // keeps its permission bits along with set-id and sticky bits.
  const mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~current_umask());

  const auto slash = target.rfind('/');
  const std::string dir = slash == 0 ? "/" : target.substr(0, slash);
  // For "/home/u/plan.ics" this is "/home/u/.plan.ics.XXXXXX", and mkostemp fills in the X's in
  // this very string. Sharing the directory keeps the rename within one file system, where it
  // replaces the target in one step.
  std::string temp = target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    // A directory that takes no new file may still hold a writable file.
    if (exists && (errno == EACCES || errno == EPERM || errno == EROFS) &&
        access(target.c_str(), W_OK) == 0) {
      return write_in_place(target, contents);
    }
    return os_error("write", path);
  }
  // mkostemp creates the file with mode 0600, hence the fchmod. The flush must come before the
  // rename, or a crash could leave the target's name on data that never reached the disk.
  bool ok = write_all(fd, contents) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
  int saved = errno;
  // close can report a late write error, but an earlier failure keeps its own errno.
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    // unlink may change errno too, so the saved value is restored before the message is built.
    unlink(temp.c_str());
    errno = saved;
    return os_error("write", path);
  }
  // Make the rename itself durable. Ignoring errors on purpose: the data is in place.
  if (const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return ok_status();
}

Result<std::string> read_text_file(const std::string& path) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer, and the worker with it; a device
  // may wait as long. Only a regular file is read, and for it the flag changes nothing.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Error{"无法打开 " + path + "：" + std::strerror(errno)};
  struct stat st {};
  // Checks the descriptor already open, so the file examined is the one read even if the path is
  // replaced meanwhile.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return Error{path + " 不是普通文件。"};
  }
  constexpr size_t kMiB = 1u << 20;
  // Rounds up, so a file one byte over the 8 MB cap is reported as 9 MB, not as 8.
  const auto too_large = [&](size_t size) {
    return Error{"文件太大（" + std::to_string((size + kMiB - 1) / kMiB) + " MB），最多可以读取 " +
                 std::to_string(kMaxReadBytes / kMiB) + " MB。"};
  };
  if (static_cast<size_t>(st.st_size) > kMaxReadBytes) {
    close(fd);
    return too_large(static_cast<size_t>(st.st_size));
  }
  // Read one byte past the cap: a file that grows while it is read is still refused.
  std::string text(kMaxReadBytes + 1, '\0');
  size_t got = 0;
  // read may return fewer bytes than asked, so it repeats until end of file or a full buffer; a
  // call interrupted by a signal is retried.
  while (got < text.size()) {
    const ssize_t n = read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The message is built before close can overwrite errno.
      Error error{"无法读取 " + path + "：" + std::strerror(errno)};
      close(fd);
      return error;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  if (got > kMaxReadBytes) return too_large(got);
  text.resize(got);
  const char* end = nullptr;
  // GLib's check also refuses NUL bytes, and leaves end at the first byte it rejects.
  if (!g_utf8_validate_len(text.data(), text.size(), &end)) {
    const auto line = 1 + std::count(text.cbegin(), text.cbegin() + (end - text.data()), '\n');
    return Error{"第 " + std::to_string(line) + " 行：" +
                 (*end == '\0' ? "含有空字符，" : "含有无效的 UTF-8 字节，") + "这不是文本文件。"};
  }
  return text;
}

// A missing or null field leaves its default, while one wrongly typed entry rejects the whole call
// instead of being dropped.
Result<SaveOptions> decode_save_options(const Json& args, std::string_view kOp) {
  const auto options = args.find("options");
  if (options == args.end() || !options->is_object()) {
    return invalid_argument("options", kOp, "an object");
  }
  SaveOptions out;
  if (const auto path = options->find("defaultPath"); path != options->end() && !path->is_null()) {
    if (!path->is_string()) return invalid_argument("options.defaultPath", kOp, "text");
    out.default_path = path->get<std::string>();
  }
  if (const auto filters = options->find("filters");
      filters != options->end() && !filters->is_null()) {
    const auto bad = invalid_argument("options.filters", kOp,
                                      "an array of {name: text, extensions: [text]}");
    if (!filters->is_array()) return bad;
    for (const auto& f : *filters) {
      const auto name = f.is_object() ? f.find("name") : f.end();
      const auto exts = f.is_object() ? f.find("extensions") : f.end();
      if (!f.is_object() || name == f.end() || !name->is_string() || exts == f.end() ||
          !exts->is_array()) {
        return bad;
      }
      SaveOptions::Filter filter{name->get<std::string>(), {}};
      for (const auto& e : *exts) {
        if (!e.is_string()) return bad;
        filter.extensions.push_back(e.get<std::string>());
      }
      out.filters.push_back(std::move(filter));
    }
  }
  return out;
}

void Files::register_operations(Bridge& bridge) {
  // Each dialog grants its own kind of access to the path it returns, and nothing else.
  const auto add_dialog = [&bridge](std::string_view op, ChoosePath& choose, PathGrants& grants) {
    // The handler keeps op as a view, which the string literals passed below outlive, and
    // references to members, so this object must outlive the handler.
    bridge.add(std::string(op), [op, &choose, &grants](const Json& args, Reply& reply) {
      auto options = decode_save_options(args, op);
      if (!options) return reply.reject(options.error());
      // The answer comes after this handler returns, so the reply moves to shared storage; a
      // shared pointer also keeps the callback copyable, as std::function requires.
      auto shared = std::make_shared<Reply>(std::move(reply));
      choose(*options, [&grants, shared](std::optional<std::string> path) {
        if (!path) return shared->resolve(nullptr);
        // Granted before the answer goes out, so a request sent on receiving the path finds it
        // allowed.
        grants.grant(*path);
        shared->resolve(*path);
      });
    });
  };
  add_dialog("dialog_save_file", choose_save_, write_grants_);
  add_dialog("dialog_open_file", choose_open_, read_grants_);
  bridge.add("file_write_text", [this](const Json& args, Reply& reply) {
    auto path = text_arg(args, "path", "file_write_text");
    if (!path) return reply.reject(path.error());
    auto contents = text_arg(args, "contents", "file_write_text");
    if (!contents) return reply.reject(contents.error());
    // The path must match the granted text exactly: after "/a/b.txt" is chosen, "/a/./b.txt" is
    // refused. A grant is not used up, so later saves need no new dialog.
    if (!write_grants_.allows(*path)) {
      return reply.reject("file_write_text refused: " + *path +
                          " was not chosen in the save dialog");
    }
    // The task owns its path and contents and captures no this, which keeps the grants on the main
    // thread.
    answer_in_background(
        [path = std::move(*path), contents = std::move(*contents)]() -> Result<Json> {
          if (auto written = write_file_atomically(path, contents); !written) {
            return Error{written.error()};
          }
          return Json(nullptr);
        },
        std::move(reply));
  });
  bridge.add("file_read_text", [this](const Json& args, Reply& reply) {
    auto path = text_arg(args, "path", "file_read_text");
    if (!path) return reply.reject(path.error());
    if (!read_grants_.allows(*path)) {
      return reply.reject("file_read_text refused: " + *path +
                          " was not chosen in the open dialog");
    }
    answer_in_background(
        [path = std::move(*path)]() -> Result<Json> {
          auto text = read_text_file(path);
          if (!text) return Error{text.error()};
          return Json(std::move(*text));
        },
        std::move(reply));
  });
}

}  // namespace lumaro
