#include "storage/backups.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>

#include "base/config_dir.h"
#include "base/serial_queue.h"
#include "base/sqlite.h"
#include "base/worker.h"
#include "storage/plan_schema.h"

namespace lumaro {
namespace {

using namespace std::chrono;

// backup_step waits for locks through the busy handler; a few more rounds cover a lock that
// is taken again at once.
constexpr int kBusyRetries = 3;
constexpr size_t kKeepDaily = 7;
constexpr size_t kKeepWeeks = 4;
constexpr size_t kKeepBeforeOperation = 5;
constexpr int64_t kNearEmptyGuardAbove = 20;  // tasks the reference must hold for the guard
constexpr std::string_view kNamePrefix = "orvanel-";
constexpr std::string_view kNameSuffix = ".db";
// Starts with a dot and never parses as a backup: a copy left by a crash is never listed.
constexpr std::string_view kTempPrefix = ".orvanel-backup-";
constexpr const char* kFileSuffixes[] = {"", "-journal", "-wal", "-shm"};

// The rows of the tasks table; none when the database holds no tasks table.
Result<std::optional<int64_t>> count_tasks(sqlite3* db) {
  auto tables =
      sql_value(db, "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'tasks'");
  if (!tables) return Error{tables.error()};
  if (sql_integer(*tables) != 1) return std::optional<int64_t>();
  auto tasks = sql_value(db, "SELECT count(*) FROM tasks");
  if (!tasks) return Error{tasks.error()};
  return sql_integer(*tasks);
}

// The tasks in a backup, after checking that it can serve as one: its structure is sound and
// it holds the tasks table.
Result<int64_t> count_tasks_of_sound(sqlite3* db) {
  if (auto sound = check_structure(db); !sound) return Error{sound.error()};
  auto tasks = count_tasks(db);
  if (!tasks) return Error{tasks.error()};
  if (!*tasks) return Error{"其中没有任务表"};
  return **tasks;
}

// Runs one sqlite3_backup_step(-1): the whole copy in one read transaction on the source and
// one write transaction on the destination.
Status copy_database(sqlite3* to, sqlite3* from) {
  sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
  if (backup == nullptr) return Error{sqlite_error(to)};
  int rc = SQLITE_OK;
  for (int round = 0; round <= kBusyRetries; ++round) {
    rc = sqlite3_backup_step(backup, -1);
    if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
  }
  sqlite3_backup_finish(backup);
  if (rc == SQLITE_DONE) return ok_status();
  // The connection that failed holds the message; step's code says which it was when neither
  // does.
  if (sqlite3_errcode(to) != SQLITE_OK) return Error{sqlite_error(to)};
  if (sqlite3_errcode(from) != SQLITE_OK) return Error{sqlite_error(from)};
  return Error{sqlite3_errstr(rc)};
}

// `what` says what could not be done ("无法打开 …"); the system's reason follows, in the
// locale's words.
Error os_error(const std::string& what) { return Error{what + "：" + std::strerror(errno)}; }

// Makes `dir` with mode 0700, and its missing parents as make_directories does.
Status make_backup_dir(const std::string& dir) {
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return Error{dir + " 不是文件夹"};
    return ok_status();
  }
  if (const auto slash = dir.rfind('/'); slash != std::string::npos && slash > 0) {
    if (auto made = make_directories(dir.substr(0, slash)); !made) return made;
  }
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return os_error("无法创建文件夹 " + dir);
  return ok_status();
}

void remove_with_side_files(const std::string& path) {
  for (const char* suffix : kFileSuffixes) unlink((path + suffix).c_str());
}

Status fsync_path(const std::string& path, int flags) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return os_error("无法打开 " + path);
  const bool synced = fsync(fd) == 0;
  const int saved = errno;
  close(fd);
  errno = saved;
  if (!synced) return os_error("无法把 " + path + " 写入磁盘");
  return ok_status();
}

// Copies the live file into `temp` (an empty file) and leaves a finished, checked, single-file
// database there. Answers its tasks, or none when it has no tasks table. Both connections are
// closed when it returns.
Result<std::optional<int64_t>> copy_into(const std::string& db_path, const std::string& temp) {
  auto from = open_sqlite(db_path, SQLITE_OPEN_READONLY);
  if (!from) return Error{from.error()};
  auto to = open_sqlite(temp, SQLITE_OPEN_READWRITE);
  if (!to) return Error{to.error()};
  if (auto copied = copy_database(to->get(), from->get()); !copied) return Error{copied.error()};
  from->reset();
  // The copy carries the live file's WAL mark; a backup must be one file that opens read-only
  // without making -wal and -shm beside it.
  auto mode = sql_value(to->get(), "PRAGMA journal_mode=DELETE");
  if (!mode) return Error{mode.error()};
  if (sql_text(*mode) != "delete") {
    return Error{"副本无法改成单个文件（仍处于 " + sql_text(*mode) + " 日志模式）"};
  }
  auto verdict = sql_value(to->get(), "PRAGMA integrity_check");
  if (!verdict) return Error{verdict.error()};
  if (sql_text(*verdict) != "ok") {
    return Error{"副本没有通过完整性检查：" + sql_text(*verdict)};
  }
  return count_tasks(to->get());
}

// Moves `temp` to the first free name of the backup, never replacing a file, and answers the
// sequence number in that name.
Result<int> rename_into_place(const std::string& temp, const std::string& dir, BackupKind kind,
                              int64_t now_ms) {
  for (int sequence = 1; sequence <= kMaxBackupSequence; ++sequence) {
    const std::string target = dir + "/" + backup_file_name(kind, now_ms, sequence);
    if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      return sequence;
    }
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return os_error("无法把备份改名为 " + target);
    // A file system without RENAME_NOREPLACE: the page's backups are taken one at a time.
    struct stat st {};
    if (lstat(target.c_str(), &st) == 0) continue;
    if (rename(temp.c_str(), target.c_str()) != 0) return os_error("无法把备份改名为 " + target);
    return sequence;
  }
  return Error{"一秒之内的备份太多（" + dir + "）"};
}

bool parse_digits(std::string_view text, int& out) {
  out = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return !text.empty();
}

bool same_group(BackupKind kind, BackupKind other) {
  return (kind == BackupKind::kDaily) == (other == BackupKind::kDaily);
}

bool newer(const BackupInfo& a, const BackupInfo& b) {
  if (a.time_ms != b.time_ms) return a.time_ms > b.time_ms;
  if (a.sequence != b.sequence) return a.sequence > b.sequence;
  return a.name > b.name;
}

}  // namespace

std::string_view backup_kind_word(BackupKind kind) {
  switch (kind) {
    case BackupKind::kDaily:
      return "daily";
    case BackupKind::kBeforeImport:
      return "import";
    case BackupKind::kBeforeRestore:
      return "restore";
  }
  return "daily";
}

std::optional<BackupKind> backup_kind_from_word(std::string_view word) {
  for (const auto kind :
       {BackupKind::kDaily, BackupKind::kBeforeImport, BackupKind::kBeforeRestore}) {
    if (backup_kind_word(kind) == word) return kind;
  }
  return std::nullopt;
}

std::string backup_file_name(BackupKind kind, int64_t time_ms, int sequence) {
  const sys_time<milliseconds> t{milliseconds(time_ms)};
  const sys_days midnight = floor<days>(t);
  const year_month_day date(midnight);
  const hh_mm_ss<seconds> time(floor<seconds>(t - midnight));
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  std::string name = std::string(kNamePrefix) + std::string(backup_kind_word(kind)) + "-" + stamp;
  if (sequence > 1) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "_%02d", sequence);
    name += suffix;
  }
  return name + std::string(kNameSuffix);
}

std::optional<BackupName> parse_backup_name(std::string_view name) {
  if (!name.starts_with(kNamePrefix) || !name.ends_with(kNameSuffix)) return std::nullopt;
  name.remove_prefix(kNamePrefix.size());
  name.remove_suffix(kNameSuffix.size());
  const auto dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto kind = backup_kind_from_word(name.substr(0, dash));
  if (!kind) return std::nullopt;
  name.remove_prefix(dash + 1);
  // YYYYMMDDTHHMMSSZ, then _NN or nothing.
  if (name.size() != 16 && name.size() != 19) return std::nullopt;
  if (name[8] != 'T' || name[15] != 'Z') return std::nullopt;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, sequence = 1;
  if (!parse_digits(name.substr(0, 4), y) || !parse_digits(name.substr(4, 2), mo) ||
      !parse_digits(name.substr(6, 2), d) || !parse_digits(name.substr(9, 2), h) ||
      !parse_digits(name.substr(11, 2), mi) || !parse_digits(name.substr(13, 2), s)) {
    return std::nullopt;
  }
  if (name.size() == 19 &&
      (name[16] != '_' || !parse_digits(name.substr(17), sequence) || sequence < 2)) {
    return std::nullopt;
  }
  const year_month_day date{year(y), month(static_cast<unsigned>(mo)),
                            day(static_cast<unsigned>(d))};
  if (y < 1000 || !date.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  const auto t = sys_days(date) + hours(h) + minutes(mi) + seconds(s);
  return BackupName{*kind, duration_cast<milliseconds>(t.time_since_epoch()).count(), sequence};
}

LocalDate local_date_of(int64_t time_ms) {
  const auto seconds_since = floor<seconds>(sys_time<milliseconds>{milliseconds(time_ms)});
  const std::time_t t = static_cast<std::time_t>(seconds_since.time_since_epoch().count());
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) {
    const year_month_day utc(floor<days>(seconds_since));
    return {static_cast<int>(utc.year()), static_cast<int>(static_cast<unsigned>(utc.month())),
            static_cast<int>(static_cast<unsigned>(utc.day()))};
  }
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

IsoWeek iso_week_of(LocalDate date) {
  const sys_days d{year_month_day{year(date.year), month(static_cast<unsigned>(date.month)),
                                  day(static_cast<unsigned>(date.day))}};
  // The week belongs to the year that holds its Thursday.
  const sys_days thursday = d - days(weekday(d).iso_encoding() - 1) + days(3);
  const year week_year = year_month_day(thursday).year();
  const auto week = (thursday - sys_days(week_year / January / 1)).count() / 7 + 1;
  return {static_cast<int>(week_year), static_cast<int>(week)};
}

std::vector<BackupInfo> list_backups(const std::string& dir) {
  std::vector<BackupInfo> out;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return out;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(d)) names.emplace_back(entry->d_name);
  closedir(d);

  for (auto& name : names) {
    const auto parsed = parse_backup_name(name);
    if (!parsed) continue;
    std::string path = dir + "/" + name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    BackupInfo info{
        std::move(name), std::move(path), parsed->kind, parsed->time_ms, parsed->sequence, 0, true};
    if (auto db = open_sqlite(info.path, SQLITE_OPEN_READONLY)) {
      if (auto tasks = count_tasks_of_sound(db->get())) {
        info.tasks = *tasks;
        info.damaged = false;
      }
    }
    out.push_back(std::move(info));
  }
  std::sort(out.begin(), out.end(), newer);
  return out;
}

Result<BackupInfo> write_backup(const std::string& db_path, const std::string& dir, BackupKind kind,
                                int64_t now_ms) {
  const std::string failed = "无法备份 " + db_path + "：";
  if (auto made = make_backup_dir(dir); !made) return Error{failed + made.error()};

  // mkostemp makes the file 0600, before a single byte of the plan is in it; SQLite takes an
  // empty file as an empty database, and gives its journal the same mode.
  std::string temp = dir + "/" + std::string(kTempPrefix) + "XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Error{failed + os_error("无法在 " + dir + " 中创建文件").message};
  close(fd);

  auto copied = copy_into(db_path, temp);
  auto sequence = [&]() -> Result<int> {
    if (!copied) return Error{copied.error()};
    if (auto synced = fsync_path(temp, O_RDONLY); !synced) return Error{synced.error()};
    return rename_into_place(temp, dir, kind, now_ms);
  }();
  if (!sequence) {
    remove_with_side_files(temp);
    return Error{failed + sequence.error()};
  }
  // Makes the rename durable. An error is ignored: the backup is complete and in place.
  (void)fsync_path(dir, O_RDONLY | O_DIRECTORY);

  std::string name = backup_file_name(kind, now_ms, *sequence);
  const int64_t time_ms = parse_backup_name(name)->time_ms;
  std::string path = dir + "/" + name;
  return BackupInfo{std::move(name),     std::move(path),     kind, time_ms, *sequence,
                    copied->value_or(0), !copied->has_value()};
}

void rotate_backups(const std::string& dir, BackupKind taken_kind, std::string_view just_taken,
                    const BackupNames& in_use) {
  for (const auto& name : backups_to_delete(list_backups(dir), taken_kind, just_taken, in_use)) {
    // A backup that cannot be deleted now is one more copy of the plan; the next rotation
    // tries again, and the backup just taken must not be reported as failed for it.
    unlink((dir + "/" + name).c_str());
  }
}

Result<BackupInfo> take_backup(const std::string& db_path, const std::string& dir, BackupKind kind,
                               int64_t now_ms, const BackupNames& in_use) {
  auto taken = write_backup(db_path, dir, kind, now_ms);
  if (taken) rotate_backups(dir, kind, taken->name, in_use);
  return taken;
}

std::vector<std::string> backups_to_delete(const std::vector<BackupInfo>& backups,
                                           BackupKind taken_kind, std::string_view just_taken,
                                           const BackupNames& in_use) {
  std::vector<const BackupInfo*> newest_first;
  for (const auto& b : backups) newest_first.push_back(&b);
  std::sort(newest_first.begin(), newest_first.end(),
            [](const BackupInfo* a, const BackupInfo* b) { return newer(*a, *b); });

  std::set<std::string_view> kept{just_taken};
  kept.insert(in_use.begin(), in_use.end());
  const BackupInfo* reference = nullptr;
  for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it) {
    const BackupInfo& b = **it;
    if (b.damaged) continue;
    const bool near_empty = reference != nullptr && reference->tasks > kNearEmptyGuardAbove &&
                            b.tasks * 10 < reference->tasks;
    if (!near_empty) reference = &b;
  }
  if (reference != nullptr) kept.insert(reference->name);

  std::vector<const BackupInfo*> group;
  for (const BackupInfo* b : newest_first) {
    if (same_group(b->kind, taken_kind)) group.push_back(b);
  }
  if (taken_kind == BackupKind::kDaily) {
    std::set<IsoWeek> weeks;
    for (size_t i = 0; i < group.size(); ++i) {
      if (i < kKeepDaily) {
        kept.insert(group[i]->name);
        continue;
      }
      // Newest first: the first backup seen of a week is its newest.
      const IsoWeek week = iso_week_of(local_date_of(group[i]->time_ms));
      if (weeks.size() < kKeepWeeks && weeks.insert(week).second) kept.insert(group[i]->name);
    }
  } else {
    for (size_t i = 0; i < group.size() && i < kKeepBeforeOperation; ++i) {
      kept.insert(group[i]->name);
    }
  }

  std::vector<std::string> out;
  for (const BackupInfo* b : group) {
    if (!kept.contains(b->name)) out.push_back(b->name);
  }
  return out;
}

bool has_daily_backup_on(const std::vector<BackupInfo>& backups, LocalDate day) {
  return std::any_of(backups.begin(), backups.end(), [day](const BackupInfo& b) {
    return b.kind == BackupKind::kDaily && !b.damaged && local_date_of(b.time_ms) == day;
  });
}

Status restore_backup_into(sqlite3* live, const std::string& backup_path) {
  const std::string failed = "无法恢复 " + backup_path + "：";
  if (!sqlite3_get_autocommit(live)) return Error{failed + "数据库上还有未结束的事务"};
  auto from = open_sqlite(backup_path, SQLITE_OPEN_READONLY);
  if (!from) return Error{failed + from.error()};
  if (auto tasks = count_tasks_of_sound(from->get()); !tasks) {
    return Error{failed + "备份已损坏：" + tasks.error()};
  }
  // A database in WAL mode keeps its page size, and SQLite refuses to copy pages of another
  // size into it: said here in plain words rather than as "attempt to write a readonly
  // database".
  auto mode = sql_value(live, "PRAGMA main.journal_mode");
  auto live_size = sql_value(live, "PRAGMA main.page_size");
  auto backup_size = sql_value(from->get(), "PRAGMA main.page_size");
  if (!mode || !live_size || !backup_size) {
    return Error{failed + (!mode        ? mode.error()
                           : !live_size ? live_size.error()
                                        : backup_size.error())};
  }
  const int64_t live_page = sql_integer(*live_size).value_or(0);
  const int64_t backup_page = sql_integer(*backup_size).value_or(0);
  if (sql_text(*mode) == "wal" && live_page != backup_page) {
    return Error{failed + "备份的页大小是 " + std::to_string(backup_page) + " 字节，数据库的是 " +
                 std::to_string(live_page) + " 字节，WAL 模式的数据库无法改变页大小"};
  }
  if (auto copied = copy_database(live, from->get()); !copied) {
    return Error{failed + copied.error()};
  }
  return ok_status();
}

Status check_plan_columns(sqlite3* db) {
  // The columns the page names in every write; only originalDate can be added afterwards.
  for (const char* column : {"id", "title", "date", "completed", "createdAt", "orderIndex"}) {
    auto found = sql_value(db, "SELECT count(*) FROM pragma_table_info('tasks') WHERE name = ?",
                           {SqlValue(std::string(column))});
    if (!found) return Error{found.error()};
    if (sql_integer(*found) != 1) {
      return Error{std::string("这份备份的任务表缺少 ") + column + " 列，无法升级到当前版本"};
    }
  }
  return ok_status();
}

Status migrate_restored_plan(sqlite3* live) { return migrate_plan(live); }

// The page's backup calls, run one at a time, and the last failure. Main thread only.
struct Backups::State {
  SerialQueue jobs;
  std::optional<std::string> last_error;
  // The backups restores came from and the undo copies they answered in this run; each job
  // works on its own copy, since the jobs run one at a time.
  BackupNames in_use;

  // The answer to a take or a restore: its failure is kept for backup_list, its success
  // clears the one kept.
  static std::function<void(Result<Json>)> answer(const std::shared_ptr<State>& state, Reply& reply,
                                                  SerialQueue::Finished finished) {
    auto shared = std::make_shared<Reply>(std::move(reply));
    return [weak = std::weak_ptr<State>(state), shared, finished](Result<Json> result) {
      if (auto alive = weak.lock()) {
        alive->last_error = result ? std::nullopt : std::optional<std::string>(result.error());
      }
      shared->answer(std::move(result));
      finished();
    };
  }
};

namespace {

struct Places {
  std::string db_path;
  std::string backup_dir;
};

Result<Places> places() {
  auto dir = app_config_dir();
  if (!dir) return Error{dir.error()};
  return Places{*dir + "/" + std::string(kDatabaseFileName),
                *dir + "/" + std::string(kBackupDirName)};
}

Json backup_json(const BackupInfo& b) {
  return {{"name", b.name},
          {"kind", backup_kind_word(b.kind)},
          {"time", b.time_ms},
          {"tasks", b.tasks},
          {"damaged", b.damaged}};
}

// Runs `work` on the writer of the file at `path`, behind the writes sent to it before, and
// gives its answer to `done`.
void run_on_writer(Databases& databases, const std::string& path,
                   std::function<Result<Json>(sqlite3*)> work,
                   std::function<void(Result<Json>)> done) {
  databases.write_file(
      path,
      [work = std::move(work)](sqlite3* db) -> Result<std::string> {
        auto answer = work(db);
        if (!answer) return Error{answer.error()};
        return answer->dump();
      },
      [done = std::move(done)](Result<std::string> text) {
        if (!text) return done(Error{text.error()});
        done(Json::parse(*text));
      });
}

}  // namespace

Backups::Backups(Databases& databases, Clock now_ms)
    : databases_(databases), now_ms_(std::move(now_ms)), state_(std::make_shared<State>()) {}

void Backups::register_operations(Bridge& bridge) {
  bridge.add("backup_take", [this](const Json& args, Reply& reply) { take(args, reply); });
  bridge.add("backup_list", [this](const Json&, Reply& reply) { list(reply); });
  bridge.add("backup_restore", [this](const Json& args, Reply& reply) { restore(args, reply); });
}

void Backups::take(const Json& args, Reply& reply) {
  constexpr std::string_view kOp = "backup_take";
  auto word = text_arg(args, "kind", kOp);
  const auto kind = word ? backup_kind_from_word(*word) : std::nullopt;
  if (!kind) {
    return reply.reject(
        invalid_argument("kind", kOp, "\"daily\", \"import\" or \"restore\"").message);
  }
  auto shared = std::make_shared<Reply>(std::move(reply));
  state_->jobs.add([this, kind = *kind, shared](SerialQueue::Finished finished) {
    auto done = State::answer(state_, *shared, std::move(finished));
    auto where = places();
    if (!where) return done(Error{where.error()});
    const int64_t now = now_ms_();
    auto work = [where = *where, kind, now, in_use = state_->in_use]() -> Result<Json> {
      if (kind == BackupKind::kDaily &&
          has_daily_backup_on(list_backups(where.backup_dir), local_date_of(now))) {
        return Json{{"taken", false}};
      }
      auto taken = take_backup(where.db_path, where.backup_dir, kind, now, in_use);
      if (!taken) return Error{taken.error()};
      return Json{{"taken", true}, {"name", taken->name}};
    };
    if (kind == BackupKind::kDaily) {
      return run_in_background<Json>(std::move(work), std::move(done));
    }
    // Before an operation, the backup must hold every write the page sent before asking.
    run_on_writer(
        databases_, where->db_path, [work](sqlite3*) { return work(); }, std::move(done));
  });
}

void Backups::list(Reply& reply) {
  auto shared = std::make_shared<Reply>(std::move(reply));
  state_->jobs.add([this, shared](SerialQueue::Finished finished) {
    auto where = places();
    if (!where) {
      shared->reject(where.error());
      return finished();
    }
    run_in_background<Json>(
        [dir = where->backup_dir]() -> Result<Json> {
          Json backups = Json::array();
          for (const auto& b : list_backups(dir)) backups.push_back(backup_json(b));
          return backups;
        },
        [weak = std::weak_ptr<State>(state_), shared, finished](Result<Json> backups) {
          const auto state = weak.lock();
          if (!backups || !state) {
            shared->answer(std::move(backups));
          } else {
            shared->resolve({{"backups", std::move(*backups)},
                             {"lastError", state->last_error ? Json(*state->last_error) : Json()}});
          }
          finished();
        });
  });
}

void Backups::restore(const Json& args, Reply& reply) {
  constexpr std::string_view kOp = "backup_restore";
  auto name = text_arg(args, "name", kOp);
  if (!name) return reply.reject(name.error());
  // Only a backup's plain file name: never a path, nor any other file.
  if (name->find_first_of(std::string_view("/\0", 2)) != std::string::npos ||
      !parse_backup_name(*name)) {
    return reply.reject(std::string(kOp) + ": not the name of a backup: " + *name);
  }
  auto shared = std::make_shared<Reply>(std::move(reply));
  state_->jobs.add([this, name = *name, shared](SerialQueue::Finished finished) {
    auto answered = State::answer(state_, *shared, std::move(finished));
    // Both the backup restored and its undo copy may be asked for again by the page's redo and
    // undo.
    auto done = [weak = std::weak_ptr<State>(state_), name,
                 answered = std::move(answered)](Result<Json> result) {
      if (auto alive = weak.lock(); alive && result) {
        alive->in_use.insert(name);
        alive->in_use.insert((*result)["undoName"].get<std::string>());
      }
      answered(std::move(result));
    };
    auto where = places();
    if (!where) return done(Error{where.error()});
    const int64_t now = now_ms_();
    run_on_writer(
        databases_, where->db_path,
        [where = *where, name, now, in_use = state_->in_use,
         after = after_restore_](sqlite3* live) -> Result<Json> {
          const auto backups = list_backups(where.backup_dir);
          const auto chosen = std::find_if(backups.begin(), backups.end(),
                                           [&name](const BackupInfo& b) { return b.name == name; });
          if (chosen == backups.end()) return Error{"找不到备份 " + name};
          if (chosen->damaged) return Error{"备份 " + name + " 已损坏"};
          {
            auto from = open_sqlite(chosen->path, SQLITE_OPEN_READONLY);
            if (!from) return Error{from.error()};
            if (auto fits = check_plan_columns(from->get()); !fits) return Error{fits.error()};
          }
          // The undo copy is written before the restore; the rotation runs only once the restore
          // succeeded, and spares the backup restored and every name the page may still ask for.
          auto undo =
              write_backup(where.db_path, where.backup_dir, BackupKind::kBeforeRestore, now);
          if (!undo) return Error{undo.error()};
          auto restored = restore_backup_into(live, chosen->path);
          if (restored) {
            if (auto migrated = migrate_restored_plan(live); !migrated) {
              // The plan must never stay in a form the page cannot write to: the undo copy,
              // taken a moment ago, goes back.
              if (auto back = restore_backup_into(live, undo->path); !back) {
                return Error{migrated.error() + "；原来的计划保存在备份 " + undo->name + " 中"};
              }
              restored = Error{migrated.error()};
            }
          }
          if (!restored) {
            remove_with_side_files(undo->path);
            return Error{restored.error()};
          }
          BackupNames keep = in_use;
          keep.insert(name);
          rotate_backups(where.backup_dir, BackupKind::kBeforeRestore, undo->name, keep);
          if (after) after(live);
          return Json{{"undoName", undo->name}};
        },
        std::move(done));
  });
}

}  // namespace lumaro
