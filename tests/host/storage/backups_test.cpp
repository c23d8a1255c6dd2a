#include "storage/backups.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace lumaro {
namespace {

// Whether `message` is in the interface's language once the names and paths it quotes are
// taken out: no English word is left in it (an upper-case abbreviation such as WAL may stay).
::testing::AssertionResult reads_in_chinese(std::string message,
                                            std::initializer_list<std::string> quoted) {
  for (const auto& q : quoted) {
    // An empty quote must be skipped: find would match it at position 0 each time and erase
    // nothing, so the loop would not end.
    for (auto at = message.find(q); !q.empty() && at != std::string::npos; at = message.find(q)) {
      message.erase(at, q.size());
    }
  }
  // Two lower-case letters in a row count as an English word, so "WAL" passes and "unable" does
  // not. Writing i + 1 < size() keeps an empty message from wrapping below zero, and the casts
  // keep the bytes of Chinese text within the range islower accepts.
  for (size_t i = 0; i + 1 < message.size(); ++i) {
    if (std::islower(static_cast<unsigned char>(message[i])) &&
        std::islower(static_cast<unsigned char>(message[i + 1]))) {
      return ::testing::AssertionFailure() << "English left in: " << message;
    }
  }
  return ::testing::AssertionSuccess();
}

using testing::call;
using testing::page_sql;
using testing::ScopedEnv;
using testing::ScopedTimeZone;
using testing::send_call;
using testing::TempDir;
using testing::wait_for_answers;

constexpr const char* kTasksTable =
    "CREATE TABLE tasks (id TEXT PRIMARY KEY, title TEXT NOT NULL, date INTEGER, completed "
    "INTEGER NOT NULL DEFAULT 0, createdAt INTEGER NOT NULL, orderIndex REAL NOT NULL, "
    "originalDate INTEGER)";
constexpr const char* kSettingsTable = "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT)";
// Two statements in one string, which Db::exec can run in a single call. The bridge tests send the
// two tables one by one instead.
const std::string kSchema = std::string(kTasksTable) + "; " + kSettingsTable;

constexpr int64_t kHourMs = 3600 * 1000;
constexpr int64_t kDayMs = 24 * kHourMs;

int64_t utc_ms(int y, unsigned m, unsigned d, int h = 0, int mi = 0, int s = 0) {
  using namespace std::chrono;
  // Calendar arithmetic on sys_days takes no notice of the process's time zone, so the result is
  // the same inside a ScopedTimeZone. For example, utc_ms(1970, 1, 2) equals kDayMs.
  const auto t = sys_days(year_month_day{year(y), month(m), day(d)}) + hours(h) + minutes(mi) +
                 seconds(s);
  return duration_cast<milliseconds>(t.time_since_epoch()).count();
}

// A time given in the zone "UTC-13".
int64_t plus13_ms(int y, unsigned m, unsigned d, int h, int mi = 0) {
  // In a POSIX zone name the sign is reversed: "UTC-13" is 13 hours ahead of UTC. Hence the
  // subtraction: 08:30 local on 2 December is 19:30 UTC on 1 December.
  return utc_ms(y, m, d, h, mi) - 13 * kHourMs;
}

// An open connection, closed at the end of the scope.
class Db {
 public:
  // The default flags create a missing file. Pass SQLITE_OPEN_READONLY to look at a file without
  // creating or changing it.
  explicit Db(const std::string& path, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) {
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db_);
    }
    // Waits up to five seconds for another connection's lock instead of failing at once, which the
    // tests with two open connections depend on.
    sqlite3_busy_timeout(db_, 5000);
  }
  // Also runs after a failed open, where SQLite usually still hands back a handle that has to be
  // released.
  ~Db() { sqlite3_close_v2(db_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  sqlite3* get() const { return db_; }

  // A failing statement is recorded as a test failure and the test goes on; the result lets a
  // caller such as the writer thread stop. SQLite allocates the message, so it is freed here, and
  // freeing null is harmless.
  bool exec(const std::string& sql) const {
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) ADD_FAILURE() << sql << ": " << (message ? message : "?");
    sqlite3_free(message);
    return rc == SQLITE_OK;
  }

  // Every row of `sql`, its columns joined by "|", rows by "\n".
  std::string rows(const std::string& sql) const {
    sqlite3_stmt* stmt = nullptr;
    // Errors are returned as text rather than raised, so a comparison with the expected rows fails
    // and shows SQLite's reason.
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      return std::string("error: ") + sqlite3_errmsg(db_);
    }
    std::string out;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        if (i > 0) out += '|';
        const auto* text = sqlite3_column_text(stmt, i);
        // SQL NULL arrives as a null pointer and is written as the word NULL, which keeps it apart
        // from an empty string.
        out += text ? reinterpret_cast<const char*>(text) : "NULL";
      }
      out += '\n';
    }
    if (rc != SQLITE_DONE) out += std::string("error: ") + sqlite3_errmsg(db_);
    sqlite3_finalize(stmt);
    return out;
  }

  // The leading "0" makes an empty result read as 0, and "250\n" still reads as 250 because stoll
  // works in base ten. Use it for non-negative numbers only: "-5" would become "0-5" and read as
  // 0.
  int64_t number(const std::string& sql) const { return std::stoll("0" + rows(sql)); }

 private:
  sqlite3* db_ = nullptr;
};

// Inserts tasks "<prefix>1" … "<prefix>n" with titles of `title_bytes` bytes.
std::string insert_tasks(int n, const std::string& prefix = "t", int title_bytes = 20) {
  // The recursive query counts from 1 to n and emits its first row whatever n is, so n must be at
  // least 1; callers that may have zero tasks check first. Titles are the number padded with
  // zeros, for example twenty characters ending in 7 for task 7, which lets a test set the size of
  // the file.
  return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
         std::to_string(n) + ") INSERT INTO tasks (id, title, date, createdAt, orderIndex) SELECT '" +
         prefix + "' || i, printf('%0" + std::to_string(title_bytes) + "d', i), 20454, i, i FROM n";
}

// Makes the planner's database at `path` as the page does (WAL), holding `tasks` tasks.
void make_live(const std::string& path, int tasks, int title_bytes = 20) {
  Db db(path);
  // WAL mode is stored in the file, so later connections find it without asking. When db closes as
  // the last connection, SQLite moves the log into the main file and removes the -wal and -shm
  // files.
  db.exec("PRAGMA journal_mode=WAL");
  db.exec(kSchema);
  db.exec("INSERT INTO settings VALUES ('theme', 'WarmSand')");
  if (tasks > 0) db.exec(insert_tasks(tasks, "t", title_bytes));
}

void set_task_count(const std::string& path, int tasks) {
  Db db(path);
  // The old rows go first because insert_tasks numbers from t1 again and would otherwise collide
  // with the primary key.
  db.exec("DELETE FROM tasks");
  if (tasks > 0) db.exec(insert_tasks(tasks));
}

// Everything a database holds, as text: its schema and every row of tasks and settings.
std::string content_of(const std::string& path) {
  Db db(path, SQLITE_OPEN_READONLY);
  // Fixed orderings make the text independent of how rows lie in the file, so two databases
  // compare equal when their content does, even if their bytes differ. The sql column brings
  // differences in table definitions into the comparison.
  return db.rows("SELECT type, name, sql FROM sqlite_schema ORDER BY name") +
         db.rows("SELECT * FROM tasks ORDER BY id") + db.rows("SELECT * FROM settings ORDER BY key");
}

std::set<std::string> entries_in(const std::string& dir) {
  std::set<std::string> out;
  // A missing folder gives a null handle and so an empty set, which lets tests compare a folder's
  // entries before and after it may have been made.
  g_autoptr(GDir) d = g_dir_open(dir.c_str(), 0, nullptr);
  while (const char* name = d ? g_dir_read_name(d) : nullptr) out.insert(name);
  return out;
}

std::set<std::string> backup_names_in(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& name : entries_in(dir)) {
    // Looks at the name alone, so a directory or a dangling link with a well-formed name is
    // included. Tests that plant such entries have to take them out themselves.
    if (parse_backup_name(name)) out.insert(name);
  }
  return out;
}

std::string bytes_of(const std::string& path) {
  g_autofree char* data = nullptr;
  gsize size = 0;
  // A marker rather than an empty string, so a file that vanished does not compare equal to one
  // that is empty. The explicit size below keeps NUL bytes in the data.
  if (!g_file_get_contents(path.c_str(), &data, &size, nullptr)) return "<missing>";
  return std::string(data, size);
}

bool write_bytes(const std::string& path, const std::string& bytes) {
  return g_file_set_contents(path.c_str(), bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
}

mode_t mode_of(const std::string& path) {
  // Zeroed first, so if stat fails the mode reads as 0 and does not match the expected
  // permissions.
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// --- Names and dates -----------------------------------------------------------------------

TEST(BackupNames, SayKindAndUtcSecondAndReadBack) {
  const int64_t t = utc_ms(2026, 12, 16, 8, 30, 0);
  // The name holds whole seconds: t + 999 ms is still written 083000Z and reads back as t.
  // Sequence 1 gets no suffix; later ones get two digits, _02 up to _99.
  struct {
    BackupKind kind;
    int64_t time_ms;
    int sequence;
    const char* name;
  } cases[] = {
      {BackupKind::kDaily, t + 999, 1, "orvanel-daily-20261216T083000Z.db"},
      {BackupKind::kBeforeImport, t, 1, "orvanel-import-20261216T083000Z.db"},
      {BackupKind::kBeforeRestore, t, 2, "orvanel-restore-20261216T083000Z_02.db"},
      {BackupKind::kDaily, t, 99, "orvanel-daily-20261216T083000Z_99.db"},
      {BackupKind::kDaily, utc_ms(2028, 2, 29, 23, 59, 59), 1, "orvanel-daily-20280229T235959Z.db"},
      {BackupKind::kDaily, utc_ms(1999, 1, 1), 1, "orvanel-daily-19990101T000000Z.db"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(backup_file_name(c.kind, c.time_ms, c.sequence), c.name);
    const auto parsed = parse_backup_name(c.name);
    ASSERT_TRUE(parsed) << c.name;
    EXPECT_EQ(parsed->kind, c.kind) << c.name;
    EXPECT_EQ(parsed->time_ms, c.time_ms / 1000 * 1000) << c.name;
    EXPECT_EQ(parsed->sequence, c.sequence) << c.name;
  }
}

TEST(BackupNames, SortInTheOrderTheyWereTaken) {
  const int64_t t = utc_ms(2026, 12, 16, 8, 30, 0);
  // Plain text order has to equal the order of taking. The unsuffixed name comes first because '.'
  // sorts before '_', and the padding puts _02 before _10, where an unpadded _2 would land after
  // it.
  const std::vector<std::string> in_order = {
      backup_file_name(BackupKind::kDaily, t - 1000),   backup_file_name(BackupKind::kDaily, t),
      backup_file_name(BackupKind::kDaily, t, 2),       backup_file_name(BackupKind::kDaily, t, 10),
      backup_file_name(BackupKind::kDaily, t + 1000),   backup_file_name(BackupKind::kDaily, t + kDayMs),
  };
  EXPECT_TRUE(std::is_sorted(in_order.begin(), in_order.end()));
  // is_sorted accepts equal neighbours, so the set's size is what proves that the names are all
  // different.
  EXPECT_EQ(std::set<std::string>(in_order.begin(), in_order.end()).size(), in_order.size());
}

TEST(BackupNames, AnythingElseIsNotABackup) {
  // Beyond wrong shapes, the list has impossible moments (month 13, 30 February, hour 24, minute
  // 60, second 60) and suffixes that backup_file_name would not write. Refusing _01 gives the
  // first backup of a second just one spelling.
  for (const char* name :
       {"orvanel.db", "orvanel.db-wal", "notes.txt", "", "orvanel-daily-20261216T083000Z.db-journal",
        "orvanel-daily-20261216T083000Z.db.bak", "orvanel-weekly-20261216T083000Z.db",
        "Orvanel-daily-20261216T083000Z.db", "orvanel-daily-20261216T083000.db",
        "orvanel-daily-20261216083000Z.db", "orvanel-daily-2026121xT083000Z.db",
        "orvanel-daily-20261316T083000Z.db", "orvanel-daily-20260230T083000Z.db",
        "orvanel-daily-20261216T243000Z.db", "orvanel-daily-20261216T086000Z.db",
        "orvanel-daily-20261216T083060Z.db", "orvanel-daily-20261216T083000Z_01.db",
        "orvanel-daily-20261216T083000Z_1.db", "orvanel-daily-20261216T083000Z_100.db",
        "orvanel-daily-20261216T083000Z_0a.db", "orvanel-daily--20261216T083000Z.db",
        ".orvanel-backup-AbC123", "../orvanel-daily-20261216T083000Z.db",
        "orvanel-daily-00001216T083000Z.db"}) {
    EXPECT_FALSE(parse_backup_name(name)) << name;
  }
}

TEST(BackupDates, IsoWeeksBelongToTheYearOfTheirThursday) {
  struct {
    LocalDate date;
    IsoWeek week;
  } cases[] = {
      {{2026, 12, 28}, {2026, 53}}, {{2027, 1, 3}, {2026, 53}}, {{2027, 1, 4}, {2027, 1}},
      {{2024, 12, 30}, {2025, 1}},  {{2021, 1, 3}, {2020, 53}}, {{2020, 12, 31}, {2020, 53}},
      {{2026, 6, 15}, {2026, 25}},  {{2026, 12, 13}, {2026, 50}}, {{2026, 12, 14}, {2026, 51}},
  };
  // The Thursday decides: Sunday 3 January 2027 lies in the week of Thursday 31 December 2026,
  // hence week 53 of 2026, while Monday 30 December 2024 lies in the week of Thursday 2 January
  // 2025, hence week 1 of 2025.
  for (const auto& c : cases) {
    const IsoWeek got = iso_week_of(c.date);
    EXPECT_EQ(got, c.week) << c.date.year << "-" << c.date.month << "-" << c.date.day << ": "
                           << got.year << "-W" << got.week;
  }
}

TEST(BackupDates, LocalDateFollowsTheTimeZone) {
  {
    ScopedTimeZone zone("UTC-13");
    // Thirteen hours ahead, 20:00 UTC is already 09:00 on the 28th, while 10:59 UTC in the next
    // check is 23:59 on the 27th, the last minute before the date changes.
    EXPECT_EQ(local_date_of(utc_ms(2026, 12, 27, 20, 0)), (LocalDate{2026, 12, 28}));
    EXPECT_EQ(local_date_of(utc_ms(2026, 12, 27, 10, 59)), (LocalDate{2026, 12, 27}));
  }
  {
    ScopedTimeZone zone("UTC+5");
    // Five hours behind UTC, 03:00 on New Year's Day is still 22:00 on 31 December, so day, month
    // and year all step back.
    EXPECT_EQ(local_date_of(utc_ms(2027, 1, 1, 3, 0)), (LocalDate{2026, 12, 31}));
  }
}

// --- Rotation --------------------------------------------------------------------------------

BackupInfo info(BackupKind kind, int64_t time_ms, int64_t tasks = 5, bool damaged = false) {
  // Builds a list entry without a file behind it, since backups_to_delete decides from the entries
  // alone. A damaged entry is given 0 tasks whatever was passed, and the time is cut to whole
  // seconds to agree with the name.
  std::string name = backup_file_name(kind, time_ms);
  return {name, "backups/" + name, kind, time_ms / 1000 * 1000, 1, damaged ? 0 : tasks, damaged};
}

// Seven backups before an import, one a day, oldest first, holding these tasks (-1: damaged).
// The rule alone keeps the newest five and deletes the two oldest.
TEST(BackupRotation, ANearEmptyBackupNeverPushesOutTheLastFullOne) {
  const int64_t start = utc_ms(2026, 3, 2, 12, 0);
  // The deleted values are indexes into tasks, where 0 is the oldest. With 30, 30, 1, 1, 1, 1, 1
  // the newest five are 2 to 6; the newest holds 1 task, under a tenth of 30, so index 1 stays as
  // the last full copy and only 0 goes. If the newest holds 5, the guard lifts and both 0 and 1
  // go.
  struct {
    const char* name;
    std::vector<int64_t> tasks;
    std::set<size_t> deleted;
  } cases[] = {
      {"emptied: the last full one stays", {30, 30, 1, 1, 1, 1, 1}, {0}},
      {"21 then 2 is under 10 %", {21, 21, 2, 2, 2, 2, 2}, {0}},
      {"a reference of 20 tasks is too small to guard", {20, 20, 1, 1, 1, 1, 1}, {0, 1}},
      {"exactly 10 % is not near-empty", {30, 30, 3, 3, 3, 3, 3}, {0, 1}},
      {"a damaged backup is never the reference", {30, -1, 1, 1, 1, 1, 1}, {1}},
      {"a damaged newest one changes nothing", {30, 30, 1, 1, 1, 1, -1}, {0}},
      {"a fuller one later becomes the reference", {30, 30, 1, 1, 25, 1, 1}, {0, 1}},
      {"a plan that grows back releases the old copy", {30, 30, 1, 1, 1, 1, 5}, {0, 1}},
  };
  for (const auto& c : cases) {
    std::vector<BackupInfo> backups;
    for (size_t i = 0; i < c.tasks.size(); ++i) {
      backups.push_back(info(BackupKind::kBeforeImport, start + static_cast<int64_t>(i) * kDayMs,
                             c.tasks[i], c.tasks[i] < 0));
    }
    std::set<std::string> expected;
    // The names are looked up before the list is reversed, while an index still means the age used
    // in the table.
    for (size_t i : c.deleted) expected.insert(backups[i].name);
    std::reverse(backups.begin(), backups.end());  // as listed: newest first
    const auto deleted = backups_to_delete(backups, BackupKind::kBeforeImport, backups[0].name);
    EXPECT_EQ(std::set<std::string>(deleted.begin(), deleted.end()), expected) << c.name;
  }
}

TEST(BackupRotation, TouchesOnlyTheGroupOfTheKindTakenAndNeverTheOneJustTaken) {
  ScopedTimeZone zone("UTC");
  const int64_t start = utc_ms(2026, 3, 2, 12, 0);
  std::vector<BackupInfo> backups;
  for (int i = 0; i < 9; ++i) backups.push_back(info(BackupKind::kDaily, start + i * kDayMs));
  // Imports take indexes 9 to 11 and restores 12 to 14, covering days 0 to 5, so backups[9] is the
  // oldest of the shared group. The list is not sorted newest first here, so the right answer must
  // come from the times and not from the positions.
  for (int i = 0; i < 3; ++i) backups.push_back(info(BackupKind::kBeforeImport, start + i * kDayMs));
  for (int i = 3; i < 6; ++i) backups.push_back(info(BackupKind::kBeforeRestore, start + i * kDayMs));

  // Six backups before an operation, imports and restores together: the oldest goes.
  const auto pre_op = backups_to_delete(backups, BackupKind::kBeforeRestore, backups.back().name);
  EXPECT_EQ(pre_op, std::vector<std::string>{backups[9].name});

  // A backup the session's undo or redo may still restore stays, however old.
  const std::set<std::string, std::less<>> in_use{backups[9].name};
  EXPECT_EQ(backups_to_delete(backups, BackupKind::kBeforeRestore, backups.back().name, in_use),
            std::vector<std::string>{});

  // The clock was set back: the backup just taken is the oldest of its group, and stays.
  backups.push_back(info(BackupKind::kBeforeImport, start - 10 * kDayMs));
  // The group now has seven entries: the newest five are 10 to 14, the one just taken is kept on
  // top of them, and 9 alone is left to delete.
  const auto after_setback = backups_to_delete(backups, BackupKind::kBeforeImport, backups.back().name);
  EXPECT_EQ(after_setback, std::vector<std::string>{backups[9].name});

  // Nine dailies in one ISO week (Mon 2 … Tue 10 March): the seven newest stay, and of the
  // two older ones (Mon 2, Tue 3, both week 10) the newer one.
  const auto daily = backups_to_delete(backups, BackupKind::kDaily, backups[8].name);
  EXPECT_EQ(daily, std::vector<std::string>{backups[0].name});
}

TEST(BackupRotation, WeeksAreThoseOfTheLocalDate) {
  ScopedTimeZone zone("UTC-13");
  std::vector<BackupInfo> backups;
  // Seven dailies that always stay, then two older ones: local Monday 14 December at 08:00 and
  // local Sunday 20 December at 10:00, both in ISO week 51 there, while in UTC the Monday one
  // is still Sunday 13 December, in week 50.
  for (int i = 0; i < 7; ++i) backups.push_back(info(BackupKind::kDaily, plus13_ms(2026, 12, 21 + i, 8)));
  backups.push_back(info(BackupKind::kDaily, plus13_ms(2026, 12, 20, 10)));
  backups.push_back(info(BackupKind::kDaily, plus13_ms(2026, 12, 14, 8)));
  const auto deleted = backups_to_delete(backups, BackupKind::kDaily, backups[6].name);
  // Index 7 is the Sunday and index 8 the Monday. In local dates both are in week 51 and the
  // Sunday wins; counted in UTC, the Monday would be the newest of week 50 and would wrongly stay.
  EXPECT_EQ(deleted, std::vector<std::string>{backups[8].name});
}

// One daily backup a day for 40 days (2 December 2026 to 10 January 2027, across the end of
// ISO year 2026, which has 53 weeks), at 08:30 local time in a zone where that is the evening
// before in UTC, and backups before imports and restores on some days. After each day the
// folder holds exactly what the rule keeps, worked out here by day numbers: the days of a week
// are consecutive, so a day is the newest of its week when the next day is in the next week.
TEST(BackupRotation, FortyDaysKeepSevenDailiesFourWeekliesAndFiveBeforeOperations) {
  ScopedTimeZone zone("UTC-13");
  TempDir dir;
  const std::string live = dir.path() + "/orvanel.db";
  const std::string backups = dir.path() + "/backups";
  make_live(live, 5);
  // The folder is made by hand so that the foreign entries are in place before the first backup
  // triggers a rotation.
  ASSERT_EQ(mkdir(backups.c_str(), 0700), 0);
  // Foreign things in the folder, some named almost like backups: never listed, never deleted.
  const std::set<std::string> foreign = {"notes.txt", "orvanel-daily-20261201T083000Z.db.bak",
                                         "orvanel-weekly-20261201T000000Z.db",
                                         "orvanel-daily-20200101T000000Z.db",  // a directory
                                         "orvanel-daily-20200102T000000Z.db"};  // a dangling link
  ASSERT_TRUE(write_bytes(backups + "/notes.txt", "keep me"));
  ASSERT_TRUE(write_bytes(backups + "/orvanel-daily-20261201T083000Z.db.bak", "x"));
  ASSERT_TRUE(write_bytes(backups + "/orvanel-weekly-20261201T000000Z.db", "x"));
  // This directory and the link below have names that parse as very old daily backups, so only a
  // check of what the entry is can keep them out of the rotation.
  ASSERT_EQ(mkdir((backups + "/orvanel-daily-20200101T000000Z.db").c_str(), 0700), 0);
  ASSERT_EQ(symlink("nowhere", (backups + "/orvanel-daily-20200102T000000Z.db").c_str()), 0);

  constexpr int kDays = 40;
  constexpr int kFirstWeekday = 2;  // 2 December 2026 is a Wednesday (Monday is 0)
  // Numbers weeks from the one holding day 0, a Wednesday: days 0 to 4 give 0, and day 5, the
  // first Monday, gives (5 + 2) / 7 = 1.
  auto week = [](int day) { return (day + kFirstWeekday) / 7; };
  // Adding a fixed 24 hours keeps the local time at 08:30 because this zone has no daylight
  // saving. The backups before operations come at 14:00, after the same day's daily one.
  auto daily_time = [](int day) { return plus13_ms(2026, 12, 2, 8, 30) + day * kDayMs; };
  auto pre_op_time = [](int day) { return plus13_ms(2026, 12, 2, 14, 0) + day * kDayMs; };
  const std::map<int, BackupKind> pre_op_days = {
      {3, BackupKind::kBeforeImport},  {9, BackupKind::kBeforeImport},
      {15, BackupKind::kBeforeImport}, {16, BackupKind::kBeforeRestore},
      {22, BackupKind::kBeforeImport}, {30, BackupKind::kBeforeRestore},
      {31, BackupKind::kBeforeImport}, {38, BackupKind::kBeforeImport}};

  std::vector<std::string> pre_op_names;
  for (int day = 0; day < kDays; ++day) {
    auto daily = take_backup(live, backups, BackupKind::kDaily, daily_time(day));
    ASSERT_TRUE(daily.ok()) << daily.error();
    if (auto it = pre_op_days.find(day); it != pre_op_days.end()) {
      auto taken = take_backup(live, backups, it->second, pre_op_time(day));
      ASSERT_TRUE(taken.ok()) << taken.error();
      pre_op_names.push_back(taken->name);
    }

    std::set<std::string> expected;
    // The seven newest dailies, today included; max keeps the start at day 0 during the first
    // week.
    for (int d = std::max(0, day - 6); d <= day; ++d) {
      expected.insert(backup_file_name(BackupKind::kDaily, daily_time(d)));
    }
    const int last_older = day - 7;
    for (int d = 0; d <= last_older; ++d) {
      const bool newest_of_week = d == last_older || week(d + 1) != week(d);
      // Of the dailies older than those seven, the newest of each of the last four weeks stays. On
      // day 39 last_older is 32, in week 4, so weeks 1 to 4 count and days 11, 18, 25 and 32 stay,
      // while day 4 in week 0 is gone.
      if (newest_of_week && week(d) > week(last_older) - 4) {
        expected.insert(backup_file_name(BackupKind::kDaily, daily_time(d)));
      }
    }
    // Imports and restores share one limit of five, so the kinds are not looked at here, just the
    // order of taking.
    const size_t first_pre_op = pre_op_names.size() > 5 ? pre_op_names.size() - 5 : 0;
    expected.insert(pre_op_names.begin() + static_cast<ptrdiff_t>(first_pre_op), pre_op_names.end());

    std::set<std::string> present = backup_names_in(backups);
    // Two of the foreign names parse as backups and so appear in the set; they are taken out here,
    // and their presence is checked after the loop.
    for (const auto& f : foreign) present.erase(f);
    ASSERT_EQ(present, expected) << "after day " << day;
  }

  // The last day worked out by hand: the dailies of 4 to 10 January, and the Sundays 13, 20,
  // 27 December and 3 January (the last day of week 53 of 2026).
  std::set<std::string> last_dailies;
  for (const auto& name : backup_names_in(backups)) {
    // The year in the prefix leaves out the planted directory and link, which are dated 2020.
    if (name.starts_with("orvanel-daily-2026") || name.starts_with("orvanel-daily-2027")) {
      // "orvanel-daily-" is 14 characters long, so the next eight are the date in UTC.
      last_dailies.insert(name.substr(14, 8));
    }
  }
  EXPECT_EQ(last_dailies,
            (std::set<std::string>{"20261212", "20261219", "20261226", "20270102", "20270103",
                                   "20270104", "20270105", "20270106", "20270107", "20270108",
                                   "20270109"}))
      << "local 08:30 is 19:30 UTC of the day before";
  const auto all = entries_in(backups);
  for (const auto& f : foreign) EXPECT_TRUE(all.contains(f)) << f;
  EXPECT_EQ(bytes_of(backups + "/notes.txt"), "keep me");
}

TEST(BackupRotation, AnEmptiedPlanKeepsItsLastFullBackup) {
  ScopedTimeZone zone("UTC");
  TempDir dir;
  const std::string live = dir.path() + "/orvanel.db";
  const std::string backups = dir.path() + "/backups";
  make_live(live, 30);
  // Day 1 is Monday 1 March 2027: after day 20 the rule alone keeps days 14 to 20 and, of the
  // older ones, the newest of each week: days 13 and 7. Day 10, the last with 30 tasks, is not
  // among them.
  auto time_of = [](int day) { return utc_ms(2027, 3, 1, 9) + (day - 1) * kDayMs; };
  const std::string last_full = backup_file_name(BackupKind::kDaily, time_of(10));
  for (int day = 1; day <= 20; ++day) {
    // The plan is emptied before the backup of day 11, so days 1 to 10 hold 30 tasks and later
    // ones hold 1.
    if (day == 11) set_task_count(live, 1);
    ASSERT_TRUE(take_backup(live, backups, BackupKind::kDaily, time_of(day)).ok());
  }
  const auto listed = list_backups(backups);
  const auto kept = std::find_if(listed.begin(), listed.end(),
                                 [&](const BackupInfo& b) { return b.name == last_full; });
  // Day 7 holds 30 tasks as well and stays as the newest of its week, so finding some full backup
  // would prove nothing. The check has to name day 10, which only the guard keeps.
  ASSERT_NE(kept, listed.end()) << "the newest backup with 30 tasks is still there";
  EXPECT_EQ(kept->tasks, 30);
  EXPECT_EQ(listed.size(), 10u) << "seven dailies, two weeklies and the full one";

  // Once the plan holds at least a tenth of it again, the rule alone decides.
  set_task_count(live, 3);
  ASSERT_TRUE(take_backup(live, backups, BackupKind::kDaily, time_of(21)).ok());
  EXPECT_FALSE(backup_names_in(backups).contains(last_full));
}

// --- Taking a backup -------------------------------------------------------------------------

TEST(BackupTake, MakesAPrivateSingleFileCopyOfTheLiveContent) {
  TempDir dir;
  const std::string live = dir.path() + "/orvanel.db";
  make_live(live, 120);
  // Neither level of this path exists yet, so taking the backup has to create both.
  const std::string backups = dir.path() + "/nested/backups";
  const int64_t now = utc_ms(2026, 12, 16, 8, 30, 0) + 250;

  // The page's connection stays open: the live file has its -wal and -shm meanwhile.
  Db page(live);
  // With the connection left open, this row may still be only in the -wal file. A plain copy of
  // the main file could miss it; the count of 121 below shows that the backup read it.
  page.exec("INSERT INTO tasks (id, title, createdAt, orderIndex) VALUES ('late', 'in the WAL', 1, 1)");
  auto taken = take_backup(live, backups, BackupKind::kBeforeImport, now);
  ASSERT_TRUE(taken.ok()) << taken.error();
  EXPECT_EQ(taken->name, "orvanel-import-20261216T083000Z.db");
  EXPECT_EQ(taken->path, backups + "/" + taken->name);
  EXPECT_EQ(taken->tasks, 121);
  EXPECT_FALSE(taken->damaged);
  EXPECT_EQ(mode_of(backups), 0700u);
  EXPECT_EQ(mode_of(taken->path), 0600u);
  EXPECT_EQ(entries_in(backups), std::set<std::string>{taken->name})
      << "no temporary file, journal, -wal or -shm beside it";
  EXPECT_EQ(content_of(taken->path), content_of(live));
  // The live database is in WAL mode, but the copy must be in "delete" mode: a WAL database would
  // want -wal and -shm files beside it even for reading, and a backup has to be a single file.
  EXPECT_EQ(Db(taken->path, SQLITE_OPEN_READONLY).rows("PRAGMA journal_mode"), "delete\n");
  EXPECT_EQ(entries_in(backups), std::set<std::string>{taken->name})
      << "opening it read-only makes nothing beside it";

  // Two more in the same second: unique names that sort after the first.
  auto second = take_backup(live, backups, BackupKind::kBeforeImport, now + 500);
  // The first backup was 250 ms into the second; 250 + 600 = 850 ms is still within it, so only
  // the sequence number can keep the names apart.
  auto third = take_backup(live, backups, BackupKind::kBeforeImport, now + 600);
  ASSERT_TRUE(second.ok() && third.ok());
  EXPECT_EQ(second->name, "orvanel-import-20261216T083000Z_02.db");
  EXPECT_EQ(third->name, "orvanel-import-20261216T083000Z_03.db");
  const auto listed = list_backups(backups);
  ASSERT_EQ(listed.size(), 3u);
  // All three carry the same time, so the listing must use the sequence to break the tie, with the
  // highest first.
  EXPECT_EQ(listed[0].name, third->name);
  EXPECT_EQ(listed[2].name, taken->name);
}

TEST(BackupTake, FailsWithoutLeavingAnythingBehind) {
  TempDir dir;
  const std::string backups = dir.path() + "/backups";
  const std::string not_a_database = dir.path() + "/garbage.db";
  ASSERT_TRUE(write_bytes(not_a_database, std::string(8192, 'x')));
  const std::string file_as_dir = dir.path() + "/file";
  ASSERT_TRUE(write_bytes(file_as_dir, "x"));
  make_live(dir.path() + "/orvanel.db", 3);
  struct {
    const char* name;
    std::string db_path;
    std::string dir;
    const char* error;
    bool ours;  // the reason is the planner's own, not SQLite's words
  } cases[] = {
      {"no live file", dir.path() + "/missing.db", backups, "unable to open", false},
      {"not a database", not_a_database, backups, "not a database", false},
      {"the folder is a file", dir.path() + "/orvanel.db", file_as_dir, "不是文件夹", true},
  };
  for (const auto& c : cases) {
    const auto before = entries_in(dir.path());
    // In the first two cases the folder may not exist beforehand; entries_in then answers an empty
    // set, and an empty folder left by the attempt compares equal.
    const auto backups_before = entries_in(backups);
    auto taken = take_backup(c.db_path, c.dir, BackupKind::kDaily, utc_ms(2026, 1, 1));
    ASSERT_FALSE(taken.ok()) << c.name;
    EXPECT_NE(taken.error().find(c.error), std::string::npos) << c.name << ": " << taken.error();
    // rfind with position 0 can match only at the start, so this requires the message to open with
    // the Chinese sentence that names the database.
    EXPECT_EQ(taken.error().rfind("无法备份 " + c.db_path + "：", 0), 0u) << taken.error();
    if (c.ours) EXPECT_TRUE(reads_in_chinese(taken.error(), {c.db_path, c.dir})) << c.name;
    EXPECT_EQ(entries_in(backups), backups_before) << c.name;
    auto after = entries_in(dir.path());
    after.erase("backups");  // the folder itself may have been made
    auto expected = before;
    expected.erase("backups");
    EXPECT_EQ(after, expected) << c.name << ": nothing made beside the live file";
  }
}

// Each writer transaction adds two tasks and counts one more pair in settings; a copy that
// mixed two moments would hold an odd number of tasks or a count that does not match.
TEST(BackupTake, IsOneSnapshotWhileAnotherConnectionWritesSteadily) {
  TempDir dir;
  const std::string live = dir.path() + "/orvanel.db";
  const std::string backups = dir.path() + "/backups";
  make_live(live, 0);
  {
    Db db(live);
    // 6000 seed tasks match the 3000 pairs stored below, so the rule tasks = 2 × pairs holds
    // before the writer begins. The 150-character titles make the copy larger, which gives the
    // writer more time to commit during it.
    db.exec(insert_tasks(6000, "seed", 150));
    db.exec("INSERT INTO settings VALUES ('pairs', '3000')");
  }
  std::atomic<bool> stop{false};
  std::atomic<int64_t> commits{0};
  std::thread writer([&] {
    Db db(live);
    // Commits do not wait for the disk, so many more of them fit into the time one backup takes.
    db.exec("PRAGMA synchronous=OFF");
    for (int64_t i = 0; !stop; ++i) {
      const std::string n = std::to_string(i);
      // BEGIN IMMEDIATE takes the write lock at the start, so waiting for another connection
      // happens there under the busy timeout. Both inserts and the counter are in one transaction,
      // which is what makes a mixed copy detectable.
      if (!db.exec("BEGIN IMMEDIATE; INSERT INTO tasks (id, title, createdAt, orderIndex) VALUES "
                   "('w" + n + "a', 'a', 1, 1), ('w" + n + "b', 'b', 1, 1); UPDATE settings SET "
                   "value = value + 1 WHERE key = 'pairs'; COMMIT")) {
        break;
      }
      // Counted only after COMMIT has returned, so a rise between two readings means that a
      // transaction really finished in between.
      ++commits;
    }
  });

  int overlapped = 0;
  // Until the writer has committed during four backups: on a busy machine that may take a while.
  for (int round = 0; round < 200 && overlapped < 4; ++round) {
    const int64_t before = commits;
    // Each round is one second later, so every backup gets its own name and counts as the newest
    // in the rotation.
    auto taken = take_backup(live, backups, BackupKind::kBeforeImport, utc_ms(2026, 5, 1) + round * 1000);
    const int64_t after = commits;
    ASSERT_TRUE(taken.ok()) << taken.error();
    if (after > before) ++overlapped;
    Db copy(taken->path, SQLITE_OPEN_READONLY);
    EXPECT_EQ(copy.rows("PRAGMA integrity_check"), "ok\n");
    const int64_t tasks = copy.number("SELECT count(*) FROM tasks");
    EXPECT_EQ(tasks % 2, 0) << "round " << round;
    // Suppose the writer has committed 10 pairs when the snapshot is taken: the copy must then
    // show 3010 pairs and 6020 tasks. Rows of a pair copied without the matching counter would
    // break the equation.
    EXPECT_EQ(copy.number("SELECT value FROM settings WHERE key = 'pairs'") * 2, tasks)
        << "round " << round;
    EXPECT_EQ(taken->tasks, tasks);
  }
  stop = true;
  writer.join();
  EXPECT_GE(overlapped, 4) << "the writer committed while backups were taken";
  EXPECT_GT(commits.load(), 0);
}

// A full disk, made with a file size limit in a child process: the copy cannot be written.
TEST(BackupTake, AFullDiskLosesNothing) {
  TempDir dir;
  const std::string live = dir.path() + "/orvanel.db";
  const std::string backups = dir.path() + "/backups";
  make_live(live, 6000, 200);  // over a megabyte
  auto existing = take_backup(live, backups, BackupKind::kDaily, utc_ms(2026, 5, 1));
  ASSERT_TRUE(existing.ok()) << existing.error();
  {
    Db db(live);
    db.exec("DELETE FROM tasks WHERE rowid % 2 = 0");
  }
  // Read after db has closed: as the last connection it moves the log into the main file, so these
  // bytes hold the whole content and can be compared again at the end.
  const std::string live_bytes = bytes_of(live);
  const std::string live_content = content_of(live);
  const std::string backup_bytes = bytes_of(existing->path);
  const auto entries = entries_in(backups);

  int report[2];
  ASSERT_EQ(pipe(report), 0);
  // The size limit applies to a whole process and, once the hard limit is lowered, cannot normally
  // be raised again, so the attempt runs in a child and the test process stays unlimited.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    // By default, exceeding the file size limit kills the process. With the signal ignored the
    // write fails with an error instead, which the backup code can handle as it would a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    // 256 KiB lies well below the megabyte of the live database, so the copy starts and then fails
    // part of the way through.
    const rlimit limit{256 * 1024, 256 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    auto taken = take_backup(live, backups, BackupKind::kBeforeImport, utc_ms(2026, 5, 2));
    const std::string text = taken.ok() ? "taken" : "error: " + taken.error();
    const bool sent = write(report[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // Leaves without running destructors or exit handlers, since the child holds copies of the
    // parent's test objects, the temporary folder's owner among them. The exit status tells the
    // parent whether the report was fully sent.
    _exit(sent ? 0 : 1);
  }
  // The parent has to close its own writing end, or the read loop below would wait for an end of
  // file that cannot come while that end is open.
  close(report[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = read(report[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_EQ(text.rfind("error: 无法备份 ", 0), 0u) << text;
  EXPECT_EQ(entries_in(backups), entries) << "no temporary file is left, no backup deleted";
  EXPECT_EQ(bytes_of(existing->path), backup_bytes);
  EXPECT_EQ(bytes_of(live), live_bytes);
  EXPECT_EQ(content_of(live), live_content);
}

// --- Listing ---------------------------------------------------------------------------------

TEST(BackupList, SaysKindTimeTasksAndDamageNewestFirst) {
  TempDir dir;
  const std::string live = dir.path() + "/orvanel.db";
  const std::string backups = dir.path() + "/backups";
  EXPECT_TRUE(list_backups(backups).empty()) << "a missing folder holds none";
  make_live(live, 4);
  ASSERT_TRUE(take_backup(live, backups, BackupKind::kDaily, utc_ms(2026, 5, 1, 8)).ok());
  set_task_count(live, 9);
  ASSERT_TRUE(take_backup(live, backups, BackupKind::kBeforeImport, utc_ms(2026, 5, 3, 8)).ok());

  // Damaged ones: not a database, no tasks table, a page of the tasks table overwritten.
  ASSERT_TRUE(write_bytes(backups + "/" + backup_file_name(BackupKind::kDaily, utc_ms(2026, 5, 2)),
                          std::string(4096, 'x')));
  {
    // A sound SQLite file that merely has no tasks table, so "damaged" covers files that cannot
    // serve as a plan as well as unreadable ones.
    Db other(backups + "/" + backup_file_name(BackupKind::kBeforeRestore, utc_ms(2026, 5, 4)));
    other.exec("CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT)");
  }
  const std::string broken = backups + "/" + backup_file_name(BackupKind::kDaily, utc_ms(2026, 5, 5));
  {
    Db db(broken);
    db.exec(kSchema);
    db.exec(insert_tasks(500));
  }
  std::string bytes = bytes_of(broken);
  // Makes sure that the fourth page, overwritten next, lies inside the file and among the table's
  // data. With 4096-byte pages it covers bytes 12288 to 16383; the header on the first page stays
  // intact, so the file still opens as a database.
  ASSERT_GT(bytes.size(), 5u * 4096);
  std::fill(bytes.begin() + 3 * 4096, bytes.begin() + 4 * 4096, '\xff');
  ASSERT_TRUE(write_bytes(broken, bytes));
  ASSERT_TRUE(write_bytes(backups + "/notes.txt", "not a backup"));

  const auto listed = list_backups(backups);
  std::vector<std::string> seen;
  for (const auto& b : listed) {
    // The last hyphen in a name stands just before the date, so this cuts 20260505 out of
    // orvanel-daily-20260505T000000Z.db.
    seen.push_back(std::string(backup_kind_word(b.kind)) + " " + b.name.substr(b.name.rfind('-') + 1, 8) +
                   " tasks=" + std::to_string(b.tasks) + (b.damaged ? " damaged" : ""));
    EXPECT_EQ(b.path, backups + "/" + b.name);
    EXPECT_EQ(b.time_ms, parse_backup_name(b.name)->time_ms);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "daily 20260505 tasks=0 damaged", "restore 20260504 tasks=0 damaged",
                      "import 20260503 tasks=9", "daily 20260502 tasks=0 damaged",
                      "daily 20260501 tasks=4"}));
}

// --- Restoring -------------------------------------------------------------------------------

// A backup of a plan other than the live one: other tasks, other settings, and an extra table.
std::string make_other_backup(const std::string& root, const std::string& backups, int tasks) {
  const std::string other = root + "/other.db";
  // Starts without tasks so that the ids can begin with "other", which sets them apart from the
  // live plan's t1, t2 and so on.
  make_live(other, 0);
  {
    Db db(other);
    db.exec(insert_tasks(tasks, "other", 40));
    db.exec("UPDATE settings SET value = 'DarkGreen'; CREATE TABLE extra (v INTEGER);"
            "INSERT INTO extra VALUES (7)");
  }
  auto taken = take_backup(other, backups, BackupKind::kBeforeImport, utc_ms(2026, 7, 1));
  EXPECT_TRUE(taken.ok()) << taken.error();
  // An empty path after a failure, which is already recorded above; the caller's next step then
  // fails as well instead of the helper stopping the test.
  return taken.ok() ? taken->path : "";
}

TEST(BackupRestore, ReplacesTheLiveContentExactlyAndStaysInWalMode) {
  TempDir dir;
  const std::string live = dir.path() + "/orvanel.db";
  make_live(live, 3);
  const std::string backup = make_other_backup(dir.path(), dir.path() + "/backups", 250);
  {
    Db writer(live);
    // A table the backup does not have. Copying rows table by table would leave it behind, so its
    // absence afterwards shows that the whole database was replaced.
    writer.exec("CREATE TABLE only_live (v INTEGER)");
    // The restore works through the caller's open connection and leaves it usable: the next two
    // lines query the same handle.
    ASSERT_TRUE(restore_backup_into(writer.get(), backup).ok());
    EXPECT_EQ(writer.rows("PRAGMA journal_mode"), "wal\n");
    EXPECT_EQ(writer.number("SELECT count(*) FROM tasks"), 250) << "the writer's own view";
  }
  EXPECT_EQ(content_of(live), content_of(backup));
  Db after(live, SQLITE_OPEN_READONLY);
  EXPECT_EQ(after.rows("SELECT name FROM sqlite_schema WHERE name = 'only_live'"), "");
  EXPECT_EQ(after.rows("SELECT v FROM extra"), "7\n");
  EXPECT_EQ(after.rows("PRAGMA quick_check"), "ok\n");
}

TEST(BackupRestore, RefusesADamagedBackupAndChangesNothing) {
  TempDir dir;
  const std::string live = dir.path() + "/orvanel.db";
  make_live(live, 12);
  const std::string good = make_other_backup(dir.path(), dir.path() + "/backups", 800);
  const std::string good_bytes = bytes_of(good);
  std::string overwritten = good_bytes;
  // Overwrites the third page, bytes 8192 to 12287. The header is untouched, so opening the file
  // is not enough to notice; the content has to be checked.
  std::fill(overwritten.begin() + 2 * 4096, overwritten.begin() + 3 * 4096, '\x5a');
  const std::string no_tasks = dir.path() + "/no-tasks.db";
  {
    Db db(no_tasks);
    db.exec("CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT)");
  }
  struct {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"not a database", std::string(8192, 'x'), "not a database"},
      {"cut in half", good_bytes.substr(0, good_bytes.size() / 2), "备份已损坏"},
      {"a page overwritten", overwritten, "备份已损坏"},
      {"no tasks table", bytes_of(no_tasks), "备份已损坏：其中没有任务表"},
  };
  const std::string before = content_of(live);
  // One connection serves all the cases, so each refusal must also leave it without an open
  // transaction or lock that would disturb the next.
  Db writer(live);
  for (const auto& c : cases) {
    const std::string path = dir.path() + "/candidate.db";
    ASSERT_TRUE(write_bytes(path, c.bytes));
    auto restored = restore_backup_into(writer.get(), path);
    ASSERT_FALSE(restored.ok()) << c.name;
    EXPECT_NE(restored.error().find(c.error), std::string::npos) << c.name << ": " << restored.error();
    EXPECT_EQ(content_of(live), before) << c.name;
  }
  auto missing = restore_backup_into(writer.get(), dir.path() + "/missing.db");
  EXPECT_FALSE(missing.ok());
  // Opening with SQLite's create flag would have left an empty database at this path, so a missing
  // backup must be opened without it.
  EXPECT_FALSE(g_file_test((dir.path() + "/missing.db").c_str(), G_FILE_TEST_EXISTS));
  EXPECT_EQ(content_of(live), before);
}

TEST(BackupRestore, AnotherConnectionSeesTheRestoredContentFromItsNextRead) {
  TempDir dir;
  const std::string live = dir.path() + "/orvanel.db";
  make_live(live, 3);
  const std::string backup = make_other_backup(dir.path(), dir.path() + "/backups", 40);
  Db reader(live);
  Db writer(live);
  ASSERT_EQ(reader.number("SELECT count(*) FROM tasks"), 3);
  // A read transaction open across the restore keeps its snapshot; WAL lets the restore commit
  // beside it.
  reader.exec("BEGIN");
  // BEGIN alone takes no snapshot in SQLite; the first read does. Without this count before the
  // restore, the later check for 3 would see 40.
  ASSERT_EQ(reader.number("SELECT count(*) FROM tasks"), 3);
  auto restored = restore_backup_into(writer.get(), backup);
  ASSERT_TRUE(restored.ok()) << restored.error();
  // Still the old count, although the restore has already committed: the open transaction keeps
  // reading its snapshot until COMMIT.
  EXPECT_EQ(reader.number("SELECT count(*) FROM tasks"), 3);
  reader.exec("COMMIT");
  EXPECT_EQ(reader.number("SELECT count(*) FROM tasks"), 40);
  EXPECT_EQ(reader.rows("SELECT value FROM settings"), "DarkGreen\n");
  EXPECT_EQ(reader.rows("SELECT v FROM extra"), "7\n") << "the new schema is seen too";
}

TEST(BackupRestore, OtherPageSizesAreRefusedIntoWalAndCopiedOtherwise) {
  TempDir dir;
  const std::string backup = dir.path() + "/" + backup_file_name(BackupKind::kDaily, utc_ms(2026, 1, 1));
  {
    Db db(backup);
    // The page size has to be chosen before the first table is written, since it is then fixed for
    // the file.
    db.exec("PRAGMA page_size=8192");
    db.exec(kSchema);
    db.exec(insert_tasks(30));
  }
  ASSERT_EQ(Db(backup).number("PRAGMA page_size"), 8192);

  const std::string live = dir.path() + "/orvanel.db";
  make_live(live, 2);
  const std::string before = content_of(live);
  {
    Db writer(live);
    auto restored = restore_backup_into(writer.get(), backup);
    ASSERT_FALSE(restored.ok());
    // The message has to give both sizes, the backup's 8192 and the database's 4096, because
    // SQLite cannot change the page size of a database in WAL mode.
    EXPECT_NE(restored.error().find("备份的页大小是 8192 字节，数据库的是 4096 字节"), std::string::npos)
        << restored.error();
  }
  EXPECT_EQ(content_of(live), before);

  const std::string rollback = dir.path() + "/rollback.db";
  {
    Db db(rollback);
    // No journal mode is set, so this file keeps SQLite's default rollback journal. There a
    // restore may change the page size, and the file ends up with the backup's 8192.
    db.exec(kSchema);
  }
  {
    Db writer(rollback);
    auto restored = restore_backup_into(writer.get(), backup);
    ASSERT_TRUE(restored.ok()) << restored.error();
    EXPECT_EQ(writer.number("SELECT count(*) FROM tasks"), 30);
  }
  Db after(rollback, SQLITE_OPEN_READONLY);
  EXPECT_EQ(after.number("PRAGMA page_size"), 8192);
  EXPECT_EQ(after.rows("PRAGMA quick_check"), "ok\n");
  EXPECT_EQ(content_of(rollback), content_of(backup));
}

// --- The bridge operations -------------------------------------------------------------------

class BackupOps : public ::testing::Test {
 public:
  // Members are initialised in the order they are declared, so XDG_CONFIG_HOME already points into
  // the temporary folder when databases_ and backups_ are built. The clock is a lambda that reads
  // now_ at each call, so a test moves time by assigning to it.
  BackupOps()
      : xdg_("XDG_CONFIG_HOME", dir_.path().c_str()),
        backups_(databases_, [this] { return now_; }) {
    databases_.register_operations(bridge_);
    backups_.register_operations(bridge_);
  }

  Answer run(const std::string& cmd, const Json& args) { return call(bridge_, cmd, args); }

  // Sends a call without waiting for it; its answer lands in sent_[the call's place].
  void send(const std::string& cmd, const Json& args) { send_call(bridge_, sent_, cmd, args); }

  // Runs the main context until every call sent has an answer (20 s at most).
  bool wait_for_sent() { return wait_for_answers(sent_); }

  // Opens the planner's database through the bridge, with `tasks` tasks.
  std::string open_plan(int tasks) {
    const Answer opened = run("db_open", {{"db", "sqlite:orvanel.db"}});
    EXPECT_TRUE(opened.ok) << opened.error;
    const std::string db = opened.value.get<std::string>();
    // The statements go one per call, tables before rows. CREATE TABLE has no IF NOT EXISTS, so
    // open_plan works once per test, on a new plan.
    for (const std::string query : {std::string(kTasksTable), std::string(kSettingsTable),
                                    insert_tasks(tasks)}) {
      const Answer a = run("db_execute", {{"db", db}, {"query", query}, {"values", Json::array()}});
      EXPECT_TRUE(a.ok) << a.error;
    }
    return db;
  }

  int64_t live_tasks() {
    // Uses a connection of its own rather than the bridge, so it counts what is committed in the
    // file and not what the page's connection reports.
    return Db(live_path(), SQLITE_OPEN_READONLY).number("SELECT count(*) FROM tasks");
  }

  std::string live_path() const { return dir_.path() + "/app.lumaro.desktop/orvanel.db"; }
  std::string backup_dir() const { return dir_.path() + "/app.lumaro.desktop/backups"; }

  TempDir dir_;
  // Declared after dir_, whose path it needs, and before databases_ and backups_, which have to
  // find the variable set. Keep this order when adding members.
  ScopedEnv xdg_;
  ScopedTimeZone zone_{"UTC-13"};
  int64_t now_ = 0;
  Bridge bridge_;
  Databases databases_;
  Backups backups_;
  // One slot per call in the order of sending, empty until its answer arrives; sent_.back() is
  // therefore the answer to the last call sent.
  std::vector<std::optional<Answer>> sent_;
};

TEST_F(BackupOps, TakesTheDailyBackupOncePerLocalDay) {
  open_plan(4);
  // 00:30 and 23:30 on 16 December local time are 15 and 16 December in UTC; 00:10 on the
  // 17th is still the 16th there.
  struct {
    int64_t now;
    bool taken;
  } days[] = {
      {plus13_ms(2026, 12, 16, 0, 30), true},
      {plus13_ms(2026, 12, 16, 23, 30), false},
      {plus13_ms(2026, 12, 17, 0, 10), true},
      {plus13_ms(2026, 12, 17, 18, 0), false},
  };
  for (const auto& d : days) {
    now_ = d.now;
    const Answer a = run("backup_take", {{"kind", "daily"}});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value["taken"], d.taken) << a.value;
    if (d.taken) {
      EXPECT_EQ(a.value["name"], backup_file_name(BackupKind::kDaily, d.now));
    } else {
      EXPECT_FALSE(a.value.contains("name"));
    }
  }
  // Before an operation, a backup is taken every time.
  for (int i = 0; i < 2; ++i) {
    // The clock has not moved since the last day, 18:00 local or 05:00 UTC, so the second import
    // falls in the same second and gets the suffix _02 checked below.
    const Answer a = run("backup_take", {{"kind", "import"}});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value["taken"], true);
  }
  for (const Json& kind : {Json("weekly"), Json(1), Json(nullptr)}) {
    const Answer a = run("backup_take", {{"kind", kind}});
    EXPECT_FALSE(a.ok) << kind;
    EXPECT_NE(a.error.find("invalid argument `kind` for backup_take"), std::string::npos) << a.error;
  }

  const Answer listed = run("backup_list", Json::object());
  ASSERT_TRUE(listed.ok) << listed.error;
  EXPECT_TRUE(listed.value["lastError"].is_null());
  const Json& backups = listed.value["backups"];
  // Two daily backups and two imports: the two daily calls answered with taken = false must have
  // left no file.
  ASSERT_EQ(backups.size(), 4u);
  EXPECT_EQ(backups[0]["name"], "orvanel-import-20261217T050000Z_02.db");
  EXPECT_EQ(backups[0]["kind"], "import");
  EXPECT_EQ(backups[2], (Json{{"name", backup_file_name(BackupKind::kDaily, days[2].now)},
                              {"kind", "daily"},
                              {"time", days[2].now / 1000 * 1000},
                              {"tasks", 4},
                              {"damaged", false}}));
  EXPECT_EQ(backups[3]["time"], days[0].now / 1000 * 1000);
}

TEST_F(BackupOps, ABackupBeforeAnImportHoldsTheWritesSentBeforeIt) {
  const std::string db = open_plan(5);
  now_ = utc_ms(2026, 12, 16, 9);
  for (int i = 0; i < 50; ++i) {
    send("db_execute", {{"db", db},
                        {"query", "INSERT INTO tasks (id, title, createdAt, orderIndex) VALUES (?, 'x', 1, 1)"},
                        {"values", {"sent" + std::to_string(i)}}});
  }
  // Sent while the 50 inserts may still be waiting. The backup has to queue behind them: 5 + 50 =
  // 55 tasks in the copy shows that none was overtaken.
  send("backup_take", {{"kind", "import"}});
  ASSERT_TRUE(wait_for_sent());
  const Answer& taken = *sent_.back();
  ASSERT_TRUE(taken.ok) << taken.error;
  const std::string path = backup_dir() + "/" + taken.value["name"].get<std::string>();
  EXPECT_EQ(Db(path, SQLITE_OPEN_READONLY).number("SELECT count(*) FROM tasks"), 55);
}

TEST_F(BackupOps, RestoreKeepsAnUndoCopyTakenAfterThePagesEarlierWrites) {
  const std::string db = open_plan(5);
  now_ = utc_ms(2026, 12, 16, 9);
  const Answer before_import = run("backup_take", {{"kind", "import"}});
  ASSERT_TRUE(before_import.ok) << before_import.error;
  const std::string name = before_import.value["name"];

  // The page's writes and the restore are sent together: the writes are in the undo copy, and
  // gone from the plan once the restore is done.
  now_ += 60 * 1000;
  for (int i = 0; i < 20; ++i) {
    // These calls are not waited for, so the order in which the bridge works them off is what is
    // tested. The undo copy must hold 5 + 20 = 25 tasks, and the plan must be back at 5.
    send("db_execute", {{"db", db},
                        {"query", "INSERT INTO tasks (id, title, createdAt, orderIndex) VALUES (?, 'x', 1, 1)"},
                        {"values", {"new" + std::to_string(i)}}});
  }
  send("backup_restore", {{"name", name}});
  ASSERT_TRUE(wait_for_sent());
  for (const auto& a : sent_) ASSERT_TRUE(a->ok) << a->error;
  const std::string undo = sent_.back()->value["undoName"];
  EXPECT_EQ(parse_backup_name(undo)->kind, BackupKind::kBeforeRestore);
  EXPECT_EQ(live_tasks(), 5);
  EXPECT_EQ(Db(backup_dir() + "/" + undo, SQLITE_OPEN_READONLY).number("SELECT count(*) FROM tasks"), 25);

  // The page's connection reads the restored plan; undoing brings the write back.
  const Answer read = run("db_select", {{"db", db}, {"query", "SELECT count(*) AS n FROM tasks"}, {"values", Json::array()}});
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_EQ(read.value[0]["n"], 5);
  now_ += 60 * 1000;
  const Answer undone = run("backup_restore", {{"name", undo}});
  ASSERT_TRUE(undone.ok) << undone.error;
  // Restoring the undo copy is an ordinary restore by name, and it brings back all 25 tasks, the
  // 20 late ones included.
  EXPECT_EQ(live_tasks(), 25);
}

TEST_F(BackupOps, RestoreTakesOnlyANameFromTheListing) {
  open_plan(3);
  now_ = utc_ms(2026, 12, 16, 9);
  ASSERT_TRUE(run("backup_take", {{"kind", "daily"}}).ok);
  // A well-formed name over unreadable content: it passes the check of the name and must be
  // stopped by the check of the file.
  const std::string damaged = backup_file_name(BackupKind::kDaily, utc_ms(2026, 12, 1));
  ASSERT_TRUE(write_bytes(backup_dir() + "/" + damaged, std::string(4096, 'x')));
  ASSERT_TRUE(write_bytes(backup_dir() + "/notes.txt", "x"));
  const auto entries = entries_in(backup_dir());

  // A name the page could not have listed is its mistake, said to its developer; a listed
  // name that cannot be restored is said to the user.
  struct {
    // Kept as Json so that one case can pass a number where a string is expected.
    Json name;
    std::string error;
    bool for_the_user;
  } cases[] = {
      {"../orvanel.db", "not the name of a backup", false},
      {"orvanel.db", "not the name of a backup", false},
      {"notes.txt", "not the name of a backup", false},
      {live_path(), "not the name of a backup", false},
      {"backups/" + backup_file_name(BackupKind::kDaily, now_), "not the name of a backup", false},
      {backup_file_name(BackupKind::kDaily, utc_ms(2026, 12, 2)), "找不到备份 ", true},
      {damaged, "备份 " + damaged + " 已损坏", true},
      {5, "invalid argument `name` for backup_restore", false},
  };
  for (const auto& c : cases) {
    const Answer a = run("backup_restore", {{"name", c.name}});
    ASSERT_FALSE(a.ok) << c.name;
    EXPECT_NE(a.error.find(c.error), std::string::npos) << c.name << ": " << a.error;
    if (c.for_the_user) EXPECT_TRUE(reads_in_chinese(a.error, {c.name.get<std::string>()}));
  }
  // The name and the file have to be checked before the undo copy is made, or each refused attempt
  // would add a backup and could push an older one out.
  EXPECT_EQ(entries_in(backup_dir()), entries) << "no undo copy was taken for a refused restore";
  EXPECT_EQ(live_tasks(), 3);
}

TEST_F(BackupOps, TheLastFailureIsReportedUntilASuccess) {
  open_plan(3);
  now_ = utc_ms(2026, 12, 16, 9);
  const std::string damaged = backup_file_name(BackupKind::kDaily, utc_ms(2026, 12, 1));
  ASSERT_TRUE(run("backup_take", {{"kind", "daily"}}).ok);
  ASSERT_TRUE(write_bytes(backup_dir() + "/" + damaged, std::string(4096, 'x')));

  const Answer failed = run("backup_restore", {{"name", damaged}});
  ASSERT_FALSE(failed.ok);
  Answer listed = run("backup_list", Json::object());
  ASSERT_TRUE(listed.ok) << listed.error;
  // The listing repeats the very text the failed call answered, so the page can show it later
  // without having kept it.
  EXPECT_EQ(listed.value["lastError"], failed.error);

  // A refused argument is the page's mistake, not a failed backup: the report stays.
  ASSERT_FALSE(run("backup_take", {{"kind", "hourly"}}).ok);
  EXPECT_EQ(run("backup_list", Json::object()).value["lastError"], failed.error);

  // Any backup that succeeds clears the report, even though the failure came from a restore.
  ASSERT_TRUE(run("backup_take", {{"kind", "restore"}}).ok);
  listed = run("backup_list", Json::object());
  EXPECT_TRUE(listed.value["lastError"].is_null()) << listed.value;
}

// Takes `count` backups before an import, a minute apart, each after one more task was added;
// answers their names, oldest first.
std::vector<std::string> take_import_backups(BackupOps& ops, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    // The plan must already be open under this name. The ids start at extra0 on each call, so a
    // second call on the same plan would collide with the primary key.
    const Answer added = ops.run("db_execute", {{"db", "sqlite:orvanel.db"},
                                                {"query", "INSERT INTO tasks (id, title, createdAt, orderIndex) VALUES (?, 'x', 1, 1)"},
                                                {"values", {"extra" + std::to_string(i)}}});
    EXPECT_TRUE(added.ok) << added.error;
    // Moving the clock a minute on gives each backup its own second and so a name without a
    // suffix.
    ops.now_ += 60 * 1000;
    const Answer a = ops.run("backup_take", {{"kind", "import"}});
    EXPECT_TRUE(a.ok) << a.error;
    // A failed backup leaves the list shorter than count; the callers check its size before they
    // use the names.
    if (a.ok) names.push_back(a.value["name"]);
  }
  return names;
}

TEST_F(BackupOps, UndoAndRedoOfARestoreOutliveEveryRotation) {
  open_plan(2);
  now_ = utc_ms(2026, 12, 16, 9);
  const auto names = take_import_backups(*this, 5);
  ASSERT_EQ(names.size(), 5u);
  // Restoring the oldest of five makes a sixth before an operation, and every undo and redo
  // one more: the names the page's undo stack holds must still be there each time.
  std::string name = names[0];
  // The plan starts with 2 tasks and gains one before each backup: the first backup holds 3, and
  // after five the plan holds 7.
  const int64_t tasks_of[] = {3, 7};  // the oldest import backup, the plan before the restore
  // Each round restores names[0], which leaves 3 tasks and an undo copy of 7, and then restores
  // that copy. With 5 + 6 = 11 backups taken against a limit of five, names[0] survives only
  // because a restore has named it.
  for (int round = 0; round < 3; ++round) {
    now_ += 60 * 1000;
    const Answer redo = run("backup_restore", {{"name", name}});
    ASSERT_TRUE(redo.ok) << "round " << round << ": " << redo.error;
    EXPECT_EQ(live_tasks(), tasks_of[0]);
    const std::string undo_name = redo.value["undoName"];
    now_ += 60 * 1000;
    const Answer undo = run("backup_restore", {{"name", undo_name}});
    ASSERT_TRUE(undo.ok) << "round " << round << ": " << undo.error;
    EXPECT_EQ(live_tasks(), tasks_of[1]);
  }
  // A backup no restore named is still thinned out: the second oldest import is gone.
  EXPECT_FALSE(backup_names_in(backup_dir()).contains(names[1]));
}

TEST_F(BackupOps, AFailedRestoreChangesNoFile) {
  open_plan(2);
  now_ = utc_ms(2026, 12, 16, 9);
  // Together with the odd backup below this makes five, the limit for the group. An undo copy
  // would be the sixth, so if rotation ran before the restore had succeeded, the oldest would be
  // missing afterwards.
  ASSERT_EQ(take_import_backups(*this, 4).size(), 4u);
  // A fifth backup whose pages the live file in WAL mode cannot take: it passes every check
  // before the undo copy is written and fails in the copy itself.
  const std::string odd = dir_.path() + "/odd.db";
  {
    Db db(odd);
    db.exec("PRAGMA page_size=8192");
    db.exec(kSchema);
  }
  now_ += 60 * 1000;
  // Called directly because the bridge operation backs up the open plan, and this source is
  // another file. The copy keeps the 8192-byte pages that make the restore fail.
  auto taken = take_backup(odd, backup_dir(), BackupKind::kBeforeImport, now_);
  ASSERT_TRUE(taken.ok()) << taken.error();
  const auto entries = entries_in(backup_dir());

  now_ += 60 * 1000;
  const Answer failed = run("backup_restore", {{"name", taken->name}});
  ASSERT_FALSE(failed.ok);
  EXPECT_NE(failed.error.find("WAL 模式的数据库无法改变页大小"), std::string::npos) << failed.error;
  EXPECT_TRUE(reads_in_chinese(failed.error, {backup_dir(), taken->name}));
  EXPECT_EQ(entries_in(backup_dir()), entries) << "no undo copy left, nothing rotated away";
  // The 2 tasks of open_plan and the 4 added with the backups: the failed copy has left the live
  // content alone.
  EXPECT_EQ(live_tasks(), 6);
}

// Makes a database at `path` from the SQL file `script`.
void make_from_script(const std::string& path, const std::string& script) {
  std::ifstream in(script);
  std::stringstream text;
  text << in.rdbuf();
  // An unreadable script gives empty text and is reported here by name. The assertion leaves only
  // this helper; the calling test goes on.
  ASSERT_FALSE(text.str().empty()) << script;
  Db(path).exec(text.str());
}

TEST_F(BackupOps, ABackupFromAnOlderSchemaIsMigratedBeforeThePageWrites) {
  const std::string db = open_plan(4);
  now_ = utc_ms(2026, 12, 16, 9);
  const std::string old = dir_.path() + "/old.db";
  make_from_script(old, std::string(LUMARO_SOURCE_DIR) + "/tests/page/fixtures/old-schema.sql");
  auto taken = take_backup(old, backup_dir(), BackupKind::kBeforeImport, now_);
  ASSERT_TRUE(taken.ok()) << taken.error();

  now_ += 60 * 1000;
  const Answer restored = run("backup_restore", {{"name", taken->name}});
  ASSERT_TRUE(restored.ok) << restored.error;

  // The page adds a task on its open connection with its own statement.
  const std::string add = page_sql("INSERT INTO tasks (id, title, date");
  ASSERT_NE(add, "");
  const Answer added = run("db_execute", {{"db", db}, {"query", add},
                                          {"values", {"n1", "新任务", 20451, 5000, 20451, nullptr, nullptr,
                                                      20451}}});
  ASSERT_TRUE(added.ok) << added.error;
  Db live(live_path(), SQLITE_OPEN_READONLY);
  EXPECT_EQ(live.rows("SELECT id, date, originalDate FROM tasks ORDER BY id"),
            "d1|20450|20450\nd2|20452|20452\nn1|20451|20451\nu1|NULL|NULL\n")
      << "every dated task counts as planned for its day";
  EXPECT_EQ(
      live.rows("SELECT name FROM pragma_table_info('tasks') WHERE name IN ('rule', 'seriesId', "
                "'time', 'remind', 'notes')"),
      "rule\nseriesId\ntime\nremind\nnotes\n");
  EXPECT_EQ(live.rows("SELECT name FROM sqlite_schema WHERE type = 'index' AND name LIKE 'tasks_%' "
                      "ORDER BY name"),
            "tasks_by_day\ntasks_in_plan_order\n");
  EXPECT_EQ(live.rows("SELECT value FROM settings"), "WarmSand\n");
}

TEST_F(BackupOps, ABackupNoMigrationCanMendIsRefused) {
  open_plan(4);
  now_ = utc_ms(2026, 12, 16, 9);
  const std::string odd = dir_.path() + "/odd.db";
  // It has a tasks table, so it can be backed up and does not count as damaged; the missing date
  // column is noticed only when the restore tries to bring the schema up to date.
  Db(odd).exec("CREATE TABLE tasks (id TEXT PRIMARY KEY, title TEXT NOT NULL)");
  auto taken = take_backup(odd, backup_dir(), BackupKind::kBeforeImport, now_);
  ASSERT_TRUE(taken.ok()) << taken.error();
  const auto entries = entries_in(backup_dir());

  now_ += 60 * 1000;
  const Answer refused = run("backup_restore", {{"name", taken->name}});
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "这份备份的任务表缺少 date 列，无法升级到当前版本");
  // The refusal comes after the backup has been found readable, and still no undo copy may remain
  // and nothing may be rotated away.
  EXPECT_EQ(entries_in(backup_dir()), entries);
  EXPECT_EQ(live_tasks(), 4);
}

}  // namespace
}  // namespace lumaro
