// Copies of the planner's database in a folder beside it: a daily one, one before each import
// and one before each restore, thinned out by a fixed rule, and restoring one into the live file.
#pragma once

#include <sqlite3.h>

#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "bridge/bridge.h"
#include "storage/database.h"

namespace lumaro {

inline constexpr std::string_view kDatabaseFileName = "orvanel.db";
// The folder in the configuration directory that holds the backups.
inline constexpr std::string_view kBackupDirName = "backups";

enum class BackupKind { kDaily, kBeforeImport, kBeforeRestore };

// "daily", "import" or "restore": the word in the file name and on the bridge.
std::string_view backup_kind_word(BackupKind kind);
std::optional<BackupKind> backup_kind_from_word(std::string_view word);

// What a backup's file name says.
struct BackupName {
  BackupKind kind;
  int64_t time_ms;  // whole seconds: the name keeps no more
  int sequence;     // 1, or 2..99 for a later backup of the same kind in the same second
};

inline constexpr int kMaxBackupSequence = 99;

// "orvanel-daily-20261216T083000Z.db": the kind, then the UTC time. A later backup of the same
// kind in the same second gets "_02" … "_99" before ".db", which sorts after the plain name.
// REQUIRES: 1 <= sequence <= kMaxBackupSequence; the time lies in the years 1000 to 9999
std::string backup_file_name(BackupKind kind, int64_t time_ms, int sequence = 1);

// The reverse of backup_file_name; none for any other name, which the folder may hold and
// which is never touched.
std::optional<BackupName> parse_backup_name(std::string_view name);

// A calendar day in the local time zone.
struct LocalDate {
  int year;
  int month;  // 1..12
  int day;    // 1..31
  auto operator<=>(const LocalDate&) const = default;
};

// The local date (the process's time zone, TZ) at `time_ms`.
LocalDate local_date_of(int64_t time_ms);

// An ISO 8601 week: its week-numbering year and its number (1..53).
struct IsoWeek {
  int year;
  int week;
  auto operator<=>(const IsoWeek&) const = default;
};

IsoWeek iso_week_of(LocalDate date);

// One backup in the folder.
struct BackupInfo {
  std::string name;
  std::string path;
  BackupKind kind;
  int64_t time_ms;
  int sequence;
  int64_t tasks;  // rows in the tasks table; 0 when damaged
  bool damaged;   // cannot be opened, fails quick_check, or has no tasks table
};

// The backups in `dir`, newest first; names that are not backups are left out. A missing
// folder holds none.
std::vector<BackupInfo> list_backups(const std::string& dir);

// Copies the database at `db_path` into a new backup in `dir` (made 0700 when missing) with
// SQLite's online backup, as one snapshot even while other connections write. The copy is a
// single file of mode 0600 that passed integrity_check, flushed and renamed into place. On
// failure nothing but what was already there remains, and the error says why.
Result<BackupInfo> write_backup(const std::string& db_path, const std::string& dir,
                                BackupKind kind, int64_t now_ms);

// Names of backups that must outlive every rotation.
using BackupNames = std::set<std::string, std::less<>>;

// Deletes from `dir` what backups_to_delete names after a backup of `taken_kind`.
void rotate_backups(const std::string& dir, BackupKind taken_kind, std::string_view just_taken,
                    const BackupNames& in_use = {});

// write_backup, then rotate_backups for the new backup's group.
Result<BackupInfo> take_backup(const std::string& db_path, const std::string& dir, BackupKind kind,
                               int64_t now_ms, const BackupNames& in_use = {});

// The names the rotation deletes from `backups` after a backup of `taken_kind`, among that
// kind's group only:
//  - daily: the newest 7 stay; of the older ones, the newest of each ISO week (of its local
//    date) stays, for the 4 most recent such weeks;
//  - before an import or restore, together: the newest 5 stay.
// Never deleted: `just_taken`, the `in_use` names, and the protected backup. Walking every
// sound backup oldest to newest with a reference, one is near-empty when its reference holds
// more than 20 tasks and it holds under 10 % of them; otherwise it becomes the reference. The
// last reference is the protected backup, so that a plan that was suddenly emptied never
// pushes out the last full copy of it.
std::vector<std::string> backups_to_delete(const std::vector<BackupInfo>& backups,
                                           BackupKind taken_kind, std::string_view just_taken,
                                           const BackupNames& in_use = {});

// True when a sound daily backup was taken on the local date `day`.
bool has_daily_backup_on(const std::vector<BackupInfo>& backups, LocalDate day);

// Replaces the whole content of `live`'s main database with the backup at `backup_path`, in
// one write transaction: a crash at any moment leaves either the old content or the restored
// one, and other connections see the restored content from their next read on. The backup is
// checked first (quick_check, a tasks table); on any failure `live` is unchanged.
// REQUIRES: `live` is in autocommit mode
Status restore_backup_into(sqlite3* live, const std::string& backup_path);

// Refuses, in the interface's words, a plan whose tasks table lacks a column that
// migrate_restored_plan cannot add.
Status check_plan_columns(sqlite3* db);

// Brings a restored plan to the schema the page writes with (storage/plan_schema.h). All of it
// or nothing.
// REQUIRES: `live` is in autocommit mode
Status migrate_restored_plan(sqlite3* live);

// The page's backup operations on orvanel.db in the configuration directory, whose backups
// lie in its kBackupDirName folder.
class Backups : public Facility {
 public:
  using Clock = std::function<int64_t()>;  // milliseconds since the Unix epoch

  // REQUIRES: `databases` outlives `this`
  Backups(Databases& databases, Clock now_ms);

  // Adds to the bridge:
  //  backup_take {kind: "daily"|"import"|"restore"} → {taken, name?}; a daily backup is taken
  //    only when none was taken on today's local date yet;
  //  backup_list {} → {backups: [{name, kind, time, tasks, damaged}] newest first,
  //    lastError: the last failure of a take or restore, null once one succeeds after it};
  //  backup_restore {name} → {undoName}: takes a "restore" backup of the live file, then
  //    restores the named backup (a name from the listing, never a path) into it.
  // The operations run one at a time, off the main thread. Those that take a backup before an
  // operation, and restores, run on the file's writer, behind the writes sent before them; the
  // daily backup reads beside it, so that it never holds up the page's start.
  // REQUIRES: `this` outlives `bridge`
  void register_operations(Bridge& bridge) override;

  // Runs on the writer's connection right after a restore succeeded, in the same turn.
  void after_restore(std::function<void(sqlite3*)> step) { after_restore_ = std::move(step); }

 private:
  struct State;

  void take(const Json& args, Reply& reply);
  void list(Reply& reply);
  void restore(const Json& args, Reply& reply);

  Databases& databases_;
  Clock now_ms_;
  std::function<void(sqlite3*)> after_restore_;
  // Main thread only; shared with the answers still on their way.
  std::shared_ptr<State> state_;
};

}  // namespace lumaro
