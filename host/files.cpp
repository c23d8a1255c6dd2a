/*
 * Lets the page save text to a file the user picked, in two bridge operations that depend on each
 * other. The dialog operation decodes its options, asks for a path and records the answer as a
 * grant; the write operation accepts only a path with a grant, then replaces the file in the
 * background. Grants live in memory, so a path must be chosen again after a restart.
 */
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "posix_io.h"
#include "worker.h"

namespace lumaro {
namespace {

// Reads errno, so call it before anything else can change it.
Error os_error(const std::string& what, const std::string& path) {
  return Error{"cannot " + what + " " + path + ": " + std::strerror(errno)};
}

// The process umask, read without changing it (umask(2) would race with other threads).
mode_t current_umask() {
  // The value is octal and starts after the six characters of "Umask:"; strtoul skips the tab. A
  // mask of 0022 turns 0666 into 0644 for a new file.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  }
  return 022;
}

// Without O_CREAT this only rewrites a file that exists, which keeps its inode, owner and mode.
Status write_in_place(const std::string& target, std::string_view contents) {
  const int fd = open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return os_error("write", target);
  const bool ok = write_all(fd, contents) && fsync(fd) == 0;
  // close may overwrite errno, so the cause of a failed write or flush is kept across it.
  const int saved = errno;
  close(fd);
  errno = saved;
  if (!ok) return os_error("write", target);
  return ok_status();
}

}  // namespace

Status write_file_atomically(const std::string& path, std::string_view contents) {
  // The leading slash also guarantees that the search for the last slash below finds one.
  if (path.empty() || path.front() != '/') return Error{"not an absolute path: " + path};
  std::string target = path;
  struct stat st {};
  // Renaming over a symlink would replace the link itself, so the real file becomes the target. A
  // dangling link fails here.
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char real[PATH_MAX];
    if (realpath(path.c_str(), real) == nullptr) return os_error("resolve", path);
    target = real;
  }
  const bool exists = stat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) return Error{"not a regular file: " + target};
  // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky.
  const mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~current_umask());

  // "/a/b.txt" gives the directory "/a" and the template "/a/.b.txt.XXXXXX"; "/b.txt" has its
  // slash at 0 and gives "/". Staying in one directory keeps the rename within one filesystem.
  const auto slash = target.rfind('/');
  const std::string dir = slash == 0 ? "/" : target.substr(0, slash);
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
  // mkostemp creates the file with mode 0600, hence fchmod. Mode and data are flushed before the
  // rename, so the target's name never refers to a half-written file.
  bool ok = write_all(fd, contents) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
  int saved = errno;
  // A failing close counts as a failed write, but an earlier error keeps its own errno.
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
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

// Null counts as absent for both optional fields, while a wrong type is an error naming the field.
// Unknown fields are ignored.
Result<SaveOptions> decode_save_options(const Json& args) {
  constexpr std::string_view kOp = "dialog_save_file";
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
      // Lookups run only on objects; for anything else the is_object test comes first below and
      // stops before the iterators are used.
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
  bridge.add("dialog_save_file", [this](const Json& args, Reply& reply) {
    auto options = decode_save_options(args);
    if (!options) return reply.reject(options.error());
    // std::function needs a copyable callback, so the copies share one reply.
    auto shared = std::make_shared<Reply>(std::move(reply));
    choose_(*options, [this, shared](std::optional<std::string> path) {
      if (!path) return shared->resolve(nullptr);
      // Granted before the page learns the path, so a write sent right after the answer is
      // allowed. Cancelling resolves with null and is no error.
      grants_.grant(*path);
      shared->resolve(*path);
    });
  });
  bridge.add("file_write_text", [this](const Json& args, Reply& reply) {
    auto path = text_arg(args, "path", "file_write_text");
    if (!path) return reply.reject(path.error());
    auto contents = text_arg(args, "contents", "file_write_text");
    if (!contents) return reply.reject(contents.error());
    // The comparison is on exact text: another spelling of the same file is refused.
    if (!grants_.allows(*path)) {
      return reply.reject("file_write_text refused: " + *path +
                          " was not chosen in the save dialog");
    }
    // The task owns its path and text and leaves the grants alone, which belong to the main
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
}

}  // namespace lumaro
