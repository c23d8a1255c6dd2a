/*
 * Exercises the database operations through the same Bridge calls the page makes, then looks at
 * the answers and at what is on disk. Every fixture test gets its own temporary configuration
 * home, so db_open resolves its address to a file inside it. The string that db_open returns is
 * the handle that later db_execute and db_select calls must pass back. Calls are either made one
 * at a time, or sent in bulk and collected in a shared list while the main context runs. Some
 * tests also open the file with SQLite directly, as a second, independent connection. The last
 * test checks how the configuration home is chosen from the environment.
 */
#include "storage/database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "base/config_dir.h"
#include "test_support.h"

namespace lumaro {
namespace {

using testing::call;
using testing::ScopedEnv;
using testing::send_call;
using testing::TempDir;
using testing::wait_for_answers;

// Copies by the reported size, so zero bytes inside a database file survive. On failure it returns
// false and leaves out untouched.
bool read_file(const std::string& path, std::string& out) {
  g_autofree char* data = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(path.c_str(), &data, &size, nullptr)) return false;
  out.assign(data, size);
  return true;
}

// The length is passed explicitly because a database image holds zero bytes, which would otherwise
// end the data early.
bool write_file(const std::string& path, const std::string& bytes) {
  return g_file_set_contents(path.c_str(), bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
}

// Any stat failure counts as absent, not only a missing file.
bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Gives each test fresh storage and a fresh bridge. The handle is not kept here, so a test passes
// it to exec and select itself.
class DatabaseOps : public ::testing::Test {
 protected:
  // xdg_ reads dir_.path(), which works because dir_ is declared first and members are initialised
  // in declaration order.
  DatabaseOps() : xdg_("XDG_CONFIG_HOME", dir_.path().c_str()) { databases_.register_operations(bridge_); }

  Answer run(const std::string& cmd, const Json& args) { return call(bridge_, cmd, args); }

  // Opens the database and creates the page's tasks table.
  std::string open_with_tasks() {
    // EXPECT is used because ASSERT needs a function returning void, and this one returns the
    // handle.
    const Answer opened = run("db_open", {{"db", "sqlite:orvanel.db"}});
    EXPECT_TRUE(opened.ok) << opened.error;
    const std::string db = opened.value.get<std::string>();
    // The column types matter to later tests: INTEGER columns turn a whole real into an integer,
    // while orderIndex, being REAL, stores 1 as 1.0. date and originalDate may be NULL.
    exec(db,
         "CREATE TABLE IF NOT EXISTS tasks (id TEXT PRIMARY KEY, title TEXT NOT NULL, date "
         "INTEGER, completed INTEGER NOT NULL DEFAULT 0, createdAt INTEGER NOT NULL, orderIndex "
         "REAL NOT NULL, originalDate INTEGER)");
    return db;
  }

  // Returns the operation's answer, an array whose first element is the number of rows changed. A
  // failed call is reported with its query, and the test goes on.
  Json exec(const std::string& db, const std::string& query, const Json& values = Json::array()) {
    const Answer a = run("db_execute", {{"db", db}, {"query", query}, {"values", values}});
    EXPECT_TRUE(a.ok) << query << ": " << a.error;
    return a.value;
  }

  // Returns an array with one object per row, keyed by column name; no rows give an empty array.
  Json select(const std::string& db, const std::string& query, const Json& values = Json::array()) {
    const Answer a = run("db_select", {{"db", db}, {"query", query}, {"values", values}});
    EXPECT_TRUE(a.ok) << query << ": " << a.error;
    return a.value;
  }

  std::string db_path() const { return dir_.path() + "/app.lumaro.desktop/orvanel.db"; }

  // Sends a call without waiting for it; its answer lands in sent_[the call's place].
  void send(const std::string& cmd, const Json& args) { send_call(bridge_, sent_, cmd, args); }

  // Runs the main context until every call sent has an answer (20 s at most).
  bool wait_for_sent() { return wait_for_answers(sent_); }

  // The order of these members is also the reverse order of destruction: databases_ goes before
  // bridge_, and both go before the environment and the directory are cleaned up.
  TempDir dir_;
  ScopedEnv xdg_;
  Bridge bridge_;
  Databases databases_;
  // One slot per send, in call order. A slot stays empty until its answer arrives, so it may be
  // dereferenced only after wait_for_sent has returned true.
  std::vector<std::optional<Answer>> sent_;
};

TEST_F(DatabaseOps, OpenCreatesTheDirectoryAndAnEmptyWalDatabaseOnce) {
  // Setting up the fixture must not create the directory; only the open below may.
  ASSERT_FALSE(exists(dir_.path() + "/app.lumaro.desktop"));
  const Answer first = run("db_open", {{"db", "sqlite:orvanel.db"}});
  ASSERT_TRUE(first.ok) << first.error;
  ASSERT_TRUE(exists(db_path()));

  // WAL mode is recorded in the database file, so a separate connection sees it. Opening read-only
  // also ensures this check cannot create the file itself.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db_path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &stmt, nullptr);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "wal");
  // The text pointer compared above belongs to the statement, so finalizing comes after the
  // comparison. It must also come before the close, which fails while a statement is still open.
  sqlite3_finalize(stmt);
  sqlite3_close(db);

  // A row written through the first handle must be visible after opening the same address again,
  // which proves that the second open did not recreate the file.
  exec(first.value, "CREATE TABLE t (v INTEGER)");
  exec(first.value, "INSERT INTO t VALUES (1)");
  const Answer again = run("db_open", {{"db", "sqlite:orvanel.db"}});
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_EQ(select(again.value, "SELECT v FROM t"), Json::parse(R"([{"v":1}])"));
}

TEST_F(DatabaseOps, ADamagedFileIsRefusedAtOpenAndLeftAsItWas) {
  ASSERT_TRUE(run("db_open", {{"db", "sqlite:made.db"}}).ok);  // makes the directory
  const std::string path = dir_.path() + "/app.lumaro.desktop/orvanel.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // 200 rows of 100 characters are about 20,000 bytes, so the table spreads over several 4096-byte
  // pages and its root page only points to others.
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE t (v TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                         "SELECT i + 1 FROM n WHERE i < 200) INSERT INTO t SELECT printf('%0100d', i) "
                         "FROM n; CREATE TABLE later (v INTEGER)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // The connection is closed before the raw edit, so the file on disk is complete and nothing
  // writes to it afterwards.
  sqlite3_close(db);
  // The first byte of the table's root page (page 2) is its page type.
  std::string bytes;
  ASSERT_TRUE(read_file(path, bytes));
  // With 4096-byte pages, page 1 covers offsets 0 to 4095, so offset 4096 starts page 2. Flipping
  // every bit turns the type of an interior table page, 0x05, into 0xfa, which is no valid type.
  // The file header on page 1 stays intact, so the damage shows only when the pages are examined.
  bytes[4096] = static_cast<char>(bytes[4096] ^ 0xff);
  ASSERT_TRUE(write_file(path, bytes));

  const Answer opened = run("db_open", {{"db", "sqlite:orvanel.db"}});
  EXPECT_FALSE(opened.ok);
  EXPECT_NE(opened.error.find("数据库文件已损坏"), std::string::npos) << opened.error;
  std::string after;
  ASSERT_TRUE(read_file(path, after));
  // Byte equality also rules out a switch to WAL before the refusal, since that switch rewrites
  // bytes in the file header.
  EXPECT_EQ(after, bytes);
}

TEST_F(DatabaseOps, AStatementCannotReachAnotherFile) {
  const std::string db = open_with_tasks();
  const std::string other = dir_.path() + "/elsewhere.db";
  // VACUUM INTO attaches its target internally, so a limit on attached databases stops it as well
  // as ATTACH, with the same message.
  for (const std::string query : {"ATTACH DATABASE '" + other + "' AS x", "VACUUM INTO '" + other + "'"}) {
    const Answer a = run("db_execute", {{"db", db}, {"query", query}, {"values", Json::array()}});
    EXPECT_FALSE(a.ok) << query;
    EXPECT_NE(a.error.find("too many attached databases"), std::string::npos) << a.error;
  }
  EXPECT_FALSE(exists(other));
}

TEST_F(DatabaseOps, OnlyAPlainFileNameAfterSqliteIsAnAddress) {
  // The scheme must be exactly "sqlite" in lower case. The rest must be non-empty, contain no
  // slash and not be "." or "..", so an address cannot leave the configuration directory.
  for (const char* address : {"orvanel.db", "mysql:orvanel.db", "sqlite:", "sqlite:..", "sqlite:.",
                              "sqlite:../orvanel.db", "sqlite:/tmp/x.db", "sqlite:a/b.db",
                              ":orvanel.db", "SQLITE:orvanel.db"}) {
    const Answer a = run("db_open", {{"db", address}});
    EXPECT_FALSE(a.ok) << address;
    EXPECT_NE(a.error.find("invalid connection address"), std::string::npos) << a.error;
  }
  EXPECT_FALSE(exists(dir_.path() + "/app.lumaro.desktop")) << "a refused open touches nothing";
  // The name is everything after the first ":".
  EXPECT_EQ(parse_connection_address("sqlite:with:colon.db").value(), "with:colon.db");
}

TEST_F(DatabaseOps, ValuesMapByWhatIsStored) {
  const std::string db = open_with_tasks();
  const Json insert = exec(db,
      "INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) "
      "VALUES (?, ?, ?, 0, ?, ?, ?)", {"a", "写周报", 20454, 1734250000123, 1, 20454});
  // The first 1 is the count of inserted rows.
  EXPECT_EQ(insert, Json::parse("[1, 1]"));
  exec(db, "INSERT INTO tasks VALUES ('b', 'done', 20454, 1, 1, 2.5, 20452)");
  exec(db, "INSERT INTO tasks VALUES ('c', 'someday', NULL, 0, 2, 1, NULL)");

  // Numbers are bound as reals, so typeof(?) gives "real" for 3, yet 20454.0 still equals the
  // stored integer 20454 and matches rows a and b. MAX(orderIndex) over those rows is 2.5; with no
  // matching row COALESCE falls back to its integer 0. JSON has no infinity, so it becomes null.
  // The NUL case builds its strings with explicit lengths: the text returns whole, but SQLite's
  // length() stops at the first NUL and gives 1.
  struct {
    const char* name;
    std::string query;
    Json values;
    const char* expected;
  } cases[] = {
      {"counts are integers", "SELECT date, COUNT(*) AS count FROM tasks WHERE date BETWEEN ? AND ? GROUP BY date",
       {20000, 21000}, R"([{"date":20454,"count":2}])"},
      {"max order index is a real", "SELECT COALESCE(MAX(orderIndex), 0) AS v FROM tasks WHERE date = ?",
       {20454}, R"([{"v":2.5}])"},
      {"no row: the integer 0", "SELECT COALESCE(MAX(orderIndex), 0) AS v FROM tasks WHERE date = ?",
       {1}, R"([{"v":0}])"},
      {"completed is 0/1, original date null when undecided",
       "SELECT id, completed, originalDate, createdAt FROM tasks ORDER BY id", Json::array(),
       R"([{"id":"a","completed":0,"originalDate":20454,"createdAt":1734250000123},
           {"id":"b","completed":1,"originalDate":20452,"createdAt":1},
           {"id":"c","completed":0,"originalDate":null,"createdAt":2}])"},
      {"text stays text", "SELECT title FROM tasks WHERE id = ?", {"a"}, R"([{"title":"写周报"}])"},
      {"blob is bytes, NULL null, infinity null",
       "SELECT x'00ff10' AS b, NULL AS n, 9e999 AS inf, -9e999 AS ninf, 0.5 AS half", Json::array(),
       R"([{"b":[0,255,16],"n":null,"inf":null,"ninf":null,"half":0.5}])"},
      {"no row: an empty array", "SELECT * FROM tasks WHERE id = ?", {"zzz"}, "[]"},
      {"a NUL inside bound text comes back as it went in", "SELECT ? AS t, length(?) AS n",
       {std::string("a\0b\xc3\xa9", 5), std::string("a\0b", 3)}, R"([{"t":"a\u0000b\u00e9","n":1}])"},
      {"a bound 3 meets an INTEGER 3", "SELECT typeof(?) AS t, (SELECT COUNT(*) FROM tasks WHERE date = ?) AS n",
       {3, 20454}, R"([{"t":"real","n":2}])"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(select(db, c.query, c.values), Json::parse(c.expected)) << c.name;
  }
  // Json equality compares 1 and 1.0 by value, so the comparisons above cannot tell them apart;
  // these checks look at the number type itself.
  const Json count = select(db, "SELECT COUNT(*) AS count FROM tasks WHERE date = ?", {20454});
  EXPECT_TRUE(count[0]["count"].is_number_integer());
  const Json max = select(db, "SELECT COALESCE(MAX(orderIndex), 0) AS v FROM tasks WHERE date IS NULL");
  EXPECT_TRUE(max[0]["v"].is_number_float()) << "a REAL 1 stays a number, not an integer";
}

TEST_F(DatabaseOps, AWholeNumberBoundIntoAnIntegerColumnIsStoredAsAnInteger) {
  const std::string db = open_with_tasks();
  // 3 is bound as a real, and the INTEGER affinity of date converts it because nothing is lost.
  // Without that the typeof below would be "real".
  exec(db, "INSERT INTO tasks VALUES (?, ?, ?, 0, ?, ?, ?)", {"x", "t", 3, 5, 1, 3});
  EXPECT_EQ(select(db, "SELECT typeof(date) AS t, date FROM tasks WHERE date = ?", {3}),
            Json::parse(R"([{"t":"integer","date":3}])"));
}

// SQLite's change counter keeps the count of the last INSERT, UPDATE or DELETE when a CREATE runs,
// so the 2 from the UPDATE would show up again if the counter were reported as it is.
TEST_F(DatabaseOps, ExecuteCountsOnlyWhatTheStatementChanged) {
  const std::string db = open_with_tasks();
  exec(db, "INSERT INTO tasks VALUES ('a', 't', 1, 0, 1, 1, 1)");
  exec(db, "INSERT INTO tasks VALUES ('b', 't', 1, 0, 1, 2, 1)");
  EXPECT_EQ(exec(db, "UPDATE tasks SET completed = 1 WHERE date = ?", {1})[0], 2);
  // The INSERT before it changed rows; a CREATE that changes nothing must say 0.
  EXPECT_EQ(exec(db, "CREATE TABLE IF NOT EXISTS tasks (id TEXT)")[0], 0);
  EXPECT_EQ(exec(db, "DELETE FROM tasks WHERE id = ?", {"nope"})[0], 0);
  EXPECT_EQ(exec(db, "DELETE FROM tasks WHERE id = ?", {"a"})[0], 1);
}

// Naming a valid address is not enough: a statement call never opens the database on demand, so
// db_open must come first.
TEST_F(DatabaseOps, AnUnknownHandleIsNotLoadedAndTouchesNoFile) {
  for (const char* op : {"db_execute", "db_select"}) {
    const Answer a = run(op, {{"db", "sqlite:orvanel.db"}, {"query", "SELECT 1"}, {"values", Json::array()}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, "database sqlite:orvanel.db is not loaded");
  }
  EXPECT_FALSE(exists(dir_.path() + "/app.lumaro.desktop"));
}

TEST_F(DatabaseOps, BadArgumentsNameTheArgumentAndTheOperation) {
  const std::string db = open_with_tasks();
  // Covers a missing argument, one of the wrong type, and a list holding a value that cannot be
  // bound: a boolean or an object is refused even though the list itself is an array.
  struct {
    const char* op;
    Json args;
    const char* error;
  } cases[] = {
      {"db_open", Json::object(), "invalid argument `db` for db_open"},
      {"db_open", {{"db", 1}}, "invalid argument `db` for db_open"},
      {"db_execute", {{"db", db}, {"values", Json::array()}}, "invalid argument `query` for db_execute"},
      {"db_select", {{"db", db}, {"query", "SELECT 1"}}, "invalid argument `values` for db_select"},
      {"db_select", {{"db", db}, {"query", "SELECT ?"}, {"values", 5}}, "invalid argument `values` for db_select"},
      {"db_execute", {{"db", db}, {"query", "SELECT ?"}, {"values", {true}}}, "invalid argument `values` for db_execute"},
      {"db_execute", {{"db", db}, {"query", "SELECT ?"}, {"values", {{{"a", 1}}}}}, "invalid argument `values` for db_execute"},
      {"db_select", {{"db", nullptr}, {"query", "SELECT 1"}, {"values", Json::array()}}, "invalid argument `db` for db_select"},
  };
  for (const auto& c : cases) {
    const Answer a = run(c.op, c.args);
    EXPECT_FALSE(a.ok) << c.args;
    // Position 0 means the message starts with the expected text; more detail may follow it.
    EXPECT_EQ(a.error.find(c.error), 0u) << a.error;
  }
}

TEST_F(DatabaseOps, StatementErrorsCarrySqliteMessageAndCode) {
  const std::string db = open_with_tasks();
  // The code reported is SQLite's extended one: 1299 is 19 (constraint) plus 5 * 256 (the NOT NULL
  // kind). The last three cases have no code because their messages are not SQLite's. The NUL case
  // needs the length constructor, as a plain literal would end at "SELECT 1".
  struct {
    std::string query;
    Json values;
    const char* error;
  } cases[] = {
      {"SELECT * FROM nope", Json::array(), "no such table: nope (SQLite code 1)"},
      {"INSERT INTO tasks (id) VALUES (?)", {"x"}, "NOT NULL constraint failed: tasks.title (SQLite code 1299)"},
      {"SELECT ?, ?", {1}, "the statement has 2 markers but 1 values were given"},
      {"SELECT 1; DROP TABLE tasks", Json::array(), "only one SQL statement may be run per call"},
      {std::string("SELECT 1\0; DROP TABLE tasks", 26), Json::array(), "the statement contains a NUL character"},
  };
  for (const auto& c : cases) {
    const Answer a = run("db_select", {{"db", db}, {"query", c.query}, {"values", c.values}});
    EXPECT_FALSE(a.ok) << c.query;
    EXPECT_EQ(a.error, c.error);
  }
  // That the count works at all shows the table was not dropped, and 0 shows the failed INSERT
  // left no row.
  EXPECT_EQ(select(db, "SELECT COUNT(*) AS n FROM tasks"), Json::parse(R"([{"n":0}])"))
      << "the second statement never ran";
  EXPECT_EQ(select(db, "SELECT 1 AS one; -- a trailing comment is fine"), Json::parse(R"([{"one":1}])"));
}

TEST_F(DatabaseOps, ParallelCallsAllAnswerWithoutBusyErrors) {
  const std::string db = open_with_tasks();
  // Six selects as one reload sends them, among writes issued at the same time.
  for (size_t i = 0; i < 60; ++i) {
    // Even values of i insert and odd ones select, so 60 calls give 30 inserts, each with its own
    // id.
    if (i % 2 == 0) {
      send("db_execute", {{"db", db},
                          {"query", "INSERT INTO tasks VALUES (?, 't', 1, 0, 1, 1, 1)"},
                          {"values", {std::to_string(i)}}});
    } else {
      send("db_select",
           {{"db", db}, {"query", "SELECT COUNT(*) AS n FROM tasks"}, {"values", Json::array()}});
    }
  }
  ASSERT_TRUE(wait_for_sent());
  for (const auto& a : sent_) EXPECT_TRUE(a->ok) << a->error;
  EXPECT_EQ(select(db, "SELECT COUNT(*) AS n FROM tasks"), Json::parse(R"([{"n":30}])"));
}

// Writes sent in order commit in order, and a read sees every write sent before it, however
// the calls are held up: here by another connection's write lock, which keeps every write of
// the page waiting and then lets them all go at once.
TEST_F(DatabaseOps, CallsTakeEffectInTheOrderTheyWereSent) {
  const std::string db = open_with_tasks();
  // seq is not supplied, so SQLite numbers the rows as they are inserted, and sorting by seq later
  // reveals the order in which the writes ran.
  exec(db, "CREATE TABLE log (seq INTEGER PRIMARY KEY, v TEXT)");
  exec(db, "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
  sqlite3* outside = nullptr;
  ASSERT_EQ(sqlite3_open(db_path().c_str(), &outside), SQLITE_OK);
  // IMMEDIATE takes the write lock at once; a plain BEGIN would take none until its first write,
  // and the page's writes would not be held up.
  ASSERT_EQ(sqlite3_exec(outside, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  constexpr int kWrites = 24;
  auto statement = [&](const char* cmd, const std::string& query, const Json& values) {
    send(cmd, {{"db", db}, {"query", query}, {"values", values}});
  };
  for (int i = 0; i < kWrites; ++i) {
    statement("db_execute", "INSERT INTO log (v) VALUES (?)", {std::to_string(i)});
    // Two quick theme changes each time: the later one must be what stays.
    statement("db_execute",
              "INSERT INTO settings (key, value) VALUES ('theme', ?) ON CONFLICT(key) DO UPDATE "
              "SET value = excluded.value",
              {i % 2 == 0 ? "FrostWhite" : "WarmSand"});
  }
  // In WAL mode a reader is not blocked by a writer, so if this read ran ahead it would succeed
  // during the hold and count 0. It is sent last, as call 49 after 24 pairs of writes.
  statement("db_select", "SELECT COUNT(*) AS n FROM log", Json::array());
  // Long enough for every worker to be waiting on the lock.
  const gint64 hold_until = g_get_monotonic_time() + 300 * 1000;
  while (g_get_monotonic_time() < hold_until) g_main_context_iteration(nullptr, FALSE);
  // The loop above keeps the context running for 300,000 microseconds, or 0.3 s, without blocking.
  // Only this COMMIT lets the waiting writes through.
  ASSERT_EQ(sqlite3_exec(outside, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(outside);

  ASSERT_TRUE(wait_for_sent());
  // Waiting for the lock must not surface as a busy error in any answer.
  for (const auto& a : sent_) ASSERT_TRUE(a->ok) << a->error;

  Json expected = Json::array();
  for (int i = 0; i < kWrites; ++i) expected.push_back({{"v", std::to_string(i)}});
  EXPECT_EQ(select(db, "SELECT v FROM log ORDER BY seq"), expected);
  // The last write has i = 23, which is odd, so "WarmSand" must remain.
  EXPECT_EQ(select(db, "SELECT value FROM settings"), Json::parse(R"([{"value":"WarmSand"}])"));
  // back() is the read because slots follow the order of sending.
  EXPECT_EQ(Json::parse(sent_.back()->json_text), Json::parse(R"([{"n":24}])"))
      << "the read saw every earlier write";
}

TEST_F(DatabaseOps, ASelectThatWritesIsRunByTheWriter) {
  const std::string db = open_with_tasks();
  EXPECT_EQ(select(db, "INSERT INTO tasks VALUES ('r', 't', 1, 0, 1, 1, 1) RETURNING id"),
            Json::parse(R"([{"id":"r"}])"));
  EXPECT_EQ(select(db, "PRAGMA user_version = 7"), Json::array());
  EXPECT_EQ(select(db, "SELECT COUNT(*) AS n FROM tasks"), Json::parse(R"([{"n":1}])"));
  EXPECT_EQ(select(db, "PRAGMA user_version"), Json::parse(R"([{"user_version":7}])"));
}

TEST_F(DatabaseOps, AConfigurationDirectoryThatCannotBeMadeIsAnError) {
  // A regular file where the configuration home should be.
  const std::string blocker = dir_.path() + "/file";
  ASSERT_TRUE(g_file_set_contents(blocker.c_str(), "x", 1, nullptr));
  // Overrides the fixture's setting after the operations were registered, so the directory has to
  // be looked up when db_open runs. A directory cannot be made beneath a regular file, hence the
  // error.
  ScopedEnv xdg("XDG_CONFIG_HOME", blocker.c_str());
  const Answer a = run("db_open", {{"db", "sqlite:orvanel.db"}});
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.error.find("cannot create"), std::string::npos) << a.error;
}

TEST(ConfigHome, ResolutionOrder) {
  // The lambda limits the cleared variables to this one lookup. Its result is the fallback
  // expected below when neither variable is usable, since it depends on the account running the
  // test.
  const std::string from_passwd = [] {
    ScopedEnv home("HOME", nullptr);
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    return config_home().value();
  }();
  // "/.config" is 8 characters long.
  EXPECT_EQ(from_passwd.substr(from_passwd.size() - 8), "/.config");
  // An absolute XDG_CONFIG_HOME is used as it stands; a relative, empty or unset one is ignored in
  // favour of HOME plus "/.config". An empty HOME counts as unset and leads to the fallback.
  struct {
    const char* xdg;
    const char* home;
    std::string expected;
  } cases[] = {
      {"/xdg/conf", "/home/u", "/xdg/conf"},
      {"relative/conf", "/home/u", "/home/u/.config"},
      {"", "/home/u", "/home/u/.config"},
      {nullptr, "/home/u", "/home/u/.config"},
      {nullptr, "", from_passwd},
      {nullptr, nullptr, from_passwd},
  };
  for (const auto& c : cases) {
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    // The null checks are needed because streaming a null char pointer is undefined.
    EXPECT_EQ(config_home().value(), c.expected)
        << "XDG_CONFIG_HOME=" << (c.xdg ? c.xdg : "(unset)") << " HOME=" << (c.home ? c.home : "(unset)");
  }
  ScopedEnv xdg("XDG_CONFIG_HOME", "/xdg/conf");
  EXPECT_EQ(app_config_dir().value(), "/xdg/conf/app.lumaro.desktop");
}

}  // namespace
}  // namespace lumaro
