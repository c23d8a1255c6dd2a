// libFuzzer target for the page bridge: every input is one raw message for
// Bridge::handle_message, with the operation table the program registers, and every input must
// get exactly one well-formed answer.
//
// What is real: the host's own assembly (the Host the program builds, with its one bridge), so
// the database operations (SQLite, on the writer and worker threads), the file dialogs'
// decoding and the file reads and writes with their grants, the iCalendar reader and writer
// (so every text an import could hand it), backups and restores, the event hub, the theme
// store, the autostart entry and the community command. What is fake: whatever would leave the
// process or needs GTK, that is the dialogs themselves, the window and monitor operations, the
// tray and the browser launcher.
// Everything the real parts write lands in one temporary directory, which is HOME and the
// configuration home at once.
//
// Answers posted back from worker threads are waited for on the main context, so each input is
// fully processed before the next. A message that is never answered shows as a timeout.
//
// `make fuzz` runs it for long, `make test` briefly (tests/fuzz/run-bridge-fuzzer). To look into
// a reproducer: LUMARO_FUZZ_VERBOSE=1 build/fuzz/bridge_fuzzer FILE... prints every answer.

#include <fcntl.h>
#include <glib.h>
#include <limits.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "app/assembly.h"
#include "base/identity.h"
#include "window/window_values.h"

namespace lumaro {
namespace {

// The one database the harness lets the page open (see skipped_message) and the one file the
// fake dialogs hand out. Descriptor kDirFd stays open on the temporary directory, so the
// seed corpus can name the file whatever the directory's name.
constexpr std::string_view kDatabaseName = "orvanel.db";
constexpr std::string_view kDatabaseAddress = "sqlite:orvanel.db";
constexpr int kDirFd = 200;
constexpr const char* kChosenPath = "/proc/self/fd/200/plan.md";

// What the seeds' SELECTs find: the page's own table, with a few tasks.
constexpr const char* kSeedSql =
    "CREATE TABLE tasks (id TEXT PRIMARY KEY, title TEXT NOT NULL, date INTEGER, completed "
    "INTEGER NOT NULL DEFAULT 0, createdAt INTEGER NOT NULL, orderIndex REAL NOT NULL, "
    "originalDate INTEGER);"
    "INSERT INTO tasks VALUES ('a', '写周报', 20454, 0, 1734250000123, 1, 20454);"
    "INSERT INTO tasks VALUES ('b', 'done', 20454, 1, 1, 2.5, 20452);"
    "INSERT INTO tasks VALUES ('c', 'someday', NULL, 0, 2, 1, NULL);";

[[noreturn]] void fail(std::string_view what, std::string_view detail = {}) {
  std::fprintf(stderr, "bridge_fuzzer: %.*s%s%.*s\n", static_cast<int>(what.size()), what.data(),
               detail.empty() ? "" : ": ", static_cast<int>(std::min<size_t>(detail.size(), 400)),
               detail.data());
  std::fflush(stderr);
  std::abort();
}

// --- Bounds on the SQL engine ---------------------------------------------------------------
// The page's SQL is the page's: a query that runs for ever or builds a gigabyte is what it
// asks for, not a fault of the host. So every connection the host opens gets bounds here, the
// way SQLite's own fuzzers bound it: a budget of virtual machine steps per call, a cap on the
// size of one value, no ATTACH (which would also write files outside the temporary directory),
// no TEMP objects (they would pile up on the long-lived worker connections), no exclusive
// locking mode (one worker would keep the others waiting on every later input) and the
// defensive mode. None of this changes which host code runs.

constexpr int kProgressInterval = 1000;  // virtual machine steps between progress checks
constexpr int kProgressChecks = 2000;    // checks per call before it is interrupted
constexpr int kMaxValueBytes = 1 << 20;

std::atomic<uint64_t> g_call_number{0};

struct ProgressBudget {
  uint64_t call = 0;
  int checks = 0;
};
thread_local ProgressBudget t_budget;  // a connection is only used on its worker's thread

int on_progress(void*) {
  const uint64_t call = g_call_number.load(std::memory_order_relaxed);
  if (t_budget.call != call) t_budget = {call, 0};
  return ++t_budget.checks > kProgressChecks ? 1 : 0;
}

int authorize(void*, int action, const char* what, const char* value, const char*, const char*) {
  switch (action) {
    case SQLITE_CREATE_TEMP_INDEX:
    case SQLITE_CREATE_TEMP_TABLE:
    case SQLITE_CREATE_TEMP_TRIGGER:
    case SQLITE_CREATE_TEMP_VIEW:
      return SQLITE_DENY;
    case SQLITE_PRAGMA:
      return value != nullptr && sqlite3_stricmp(what, "locking_mode") == 0 ? SQLITE_DENY
                                                                            : SQLITE_OK;
    default:
      return SQLITE_OK;
  }
}

int bound_connection(sqlite3* db, char**, const sqlite3_api_routines*) {
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kMaxValueBytes);
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_progress_handler(db, kProgressInterval, on_progress, nullptr);
  sqlite3_set_authorizer(db, authorize, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  // Nothing here needs to survive a power cut, and fsync is most of a write's time.
  sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
  return SQLITE_OK;
}

// --- The harness's own view of the database -------------------------------------------------
// After each call: the call must not leave the database locked (statements run in autocommit
// mode), and whatever a call changed is undone, so every input starts from the same content.
class DatabaseKeeper {
 public:
  void open(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      fail("cannot open the harness's connection", sqlite3_errmsg(db_));
    }
    // Opened after the bounds were installed: lift them from this connection.
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    sqlite3_set_authorizer(db_, nullptr, nullptr);
    sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, 10);
    reset();
  }

  void after_call(std::string_view message) {
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE; ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK) {
      fail("the call left the database locked", message);
    }
    if (data_version() != version_) reset();
  }

 private:
  void exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      fail("resetting the database failed", error != nullptr ? error : sql);
    }
  }

  void reset() {
    sqlite3_db_config(db_, SQLITE_DBCONFIG_RESET_DATABASE, 1, nullptr);
    exec("VACUUM");
    sqlite3_db_config(db_, SQLITE_DBCONFIG_RESET_DATABASE, 0, nullptr);
    exec("PRAGMA journal_mode=WAL");
    exec(kSeedSql);
    version_ = data_version();
  }

  int64_t data_version() {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_, "PRAGMA data_version", -1, &stmt, nullptr);
    const int64_t v = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    return v;
  }

  sqlite3* db_ = nullptr;
  int64_t version_ = -1;
};

// --- Fakes for what needs GTK or leaves the process -----------------------------------------

Json fake_monitor() {
  const Json rect = {{"position", {{"x", 0}, {"y", 0}}},
                     {"size", {{"width", 1920}, {"height", 1080}}}};
  Json record = rect;
  record["name"] = "Fuzz-1";
  record["scaleFactor"] = 1;
  record["workArea"] = rect;
  return record;
}

// The window and monitor operations answer as the real ones do for a window at scale 1; the
// two setters decode their value with the real decoder first.
struct FakeWindow : Facility {
  void register_operations(Bridge& bridge) override {
    const std::pair<const char*, Json> getters[] = {
        {"window_get_position", {{"x", 1424}, {"y", 60}}},
        {"window_get_size", {{"width", 480}, {"height", 720}}},
        {"window_get_scale_factor", 1},
        {"window_start_drag", nullptr},
        {"window_hide", nullptr},
        {"monitor_get_primary", fake_monitor()},
        {"monitor_get_current", fake_monitor()},
    };
    for (const auto& [name, answer] : getters) {
      bridge.add(name, [answer = answer](const Json&, Reply& reply) { reply.resolve(answer); });
    }
    const std::tuple<const char*, const char*, const char*> setters[] = {
        {"window_set_size", "width", "height"}, {"window_set_position", "x", "y"}};
    for (const auto& [name, first, second] : setters) {
      bridge.add(name, [name = std::string(name), first = first, second = second](const Json& args,
                                                                                  Reply& reply) {
        auto value = decode_unit_pair(args, name, first, second);
        if (!value) return reply.reject(value.error());
        (void)to_logical(value->first, value->logical, 1.0);
        (void)to_logical(value->second, value->logical, 1.0);
        reply.resolve(nullptr);
      });
    }
  }
};

// The global shortcuts' way: every chord binds.
struct FakeKeys : ShortcutBackend {
  Shortcuts* shortcuts = nullptr;
  std::string_view way() const override { return "fake"; }
  void bind(const ShortcutPreset* preset) override {
    for (ShortcutId id : kShortcutIds) {
      shortcuts->report(id, preset != nullptr ? BindState::kBound : BindState::kOff,
                        preset != nullptr ? std::string(preset->chord(id)) : std::string());
    }
  }
};

// The host as the program assembles it, with the fakes: the user always picks the same file in
// the save dialog, the tray only counts its rebuilds, and nothing is launched.
struct Fuzzed {
  FakeWindow window;
  FakeKeys keys;
  int tray_rebuilds = 0;
  int uris_opened = 0;
  Host host;

  explicit Fuzzed(std::string launch_path)
      : host(Surroundings{
                 .window = window,
                 .choose_save_path = [](const SaveOptions&, auto done) { done(kChosenPath); },
                 .choose_open_path = [](const SaveOptions&, auto done) { done(kChosenPath); },
                 .rebuild_tray_menu = [this] { ++tray_rebuilds; },
                 .open_uri = [this](const std::string&) { ++uris_opened; },
                 .copy_text = [](const std::string&) {},
             },
             std::move(launch_path)) {
    // Delivery to the page: the message must serialise as the page transport does it.
    host.events.set_delivery([](const Json& message) {
      if (!message.is_object() || !message.contains("event") || !message.contains("id")) {
        fail("a malformed event", message.dump(-1, ' ', false, Json::error_handler_t::replace));
      }
      const std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
      if (!Json::accept(text)) fail("an event that is not JSON text", text);
    });
  }

  // The page subscribes afresh after each call, as after a reload: subscriptions must not pile
  // up over millions of inputs.
  void resubscribe() {
    host.events.clear();
    host.events.subscribe("theme-changed");
    host.events.subscribe("autostart-changed");
  }
};

class Harness {
 public:
  Harness() {
    g_autofree char* dir = g_dir_make_tmp("lumaro-fuzz-XXXXXX", nullptr);
    if (dir == nullptr) fail("cannot make a temporary directory");
    dir_ = dir;
    const std::string config = dir_ + "/.config";
    const int dir_fd = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (g_mkdir_with_parents(config.c_str(), 0700) != 0 || dir_fd < 0 ||
        dup2(dir_fd, kDirFd) != kDirFd) {
      fail("cannot set up", dir_);
    }
    close(dir_fd);
    g_setenv("HOME", dir_.c_str(), TRUE);
    g_setenv("XDG_CONFIG_HOME", config.c_str(), TRUE);
    g_unsetenv("APPIMAGE");
    std::atexit([] { remove_tree(instance().dir_); });

    auto launch = autostart_launch_path();
    if (!launch) fail("no launch path", launch.error());
    host_.emplace(*launch);
    host_->host.themes.init_theme_store();
    host_->keys.shortcuts = &host_->host.shortcuts;
    host_->host.shortcuts.start(config + "/" + std::string(kAppId), host_->keys);
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(bound_connection));

    // The page opens its database first thing; so does every input here. The file the fake
    // dialog hands out is chosen once, so that inputs may write it straight away.
    const Answer opened =
        run(Json{{"cmd", "db_open"}, {"args", {{"db", kDatabaseAddress}}}}.dump(), false);
    if (!opened.ok) fail("db_open failed", opened.error);
    const Answer chosen = run(R"({"cmd":"dialog_save_file","args":{"options":{}}})", false);
    if (!chosen.ok) fail("dialog_save_file failed", chosen.error);
    keeper_.open(config + "/" + std::string(kAppId) + "/" + std::string(kDatabaseName));
  }

  static Harness& instance() {
    static auto* harness = new Harness();  // lives as long as the worker threads
    return *harness;
  }

  // Runs one message and checks its answer; returns it.
  Answer run(std::string_view message, bool keep_database = true) {
    g_call_number.fetch_add(1, std::memory_order_relaxed);
    const uint64_t call = ++calls_;
    pending_ = {call, 0, std::nullopt};
    finished_ = false;
    host_->host.bridge.handle_message(message, Reply([this, call](Answer answer) {
                                        if (call != pending_.call || finished_)
                                          fail("an answer came after its call was done");
                                        ++pending_.answers;
                                        pending_.answer = std::move(answer);
                                      }));
    // Blocks until the worker's answer is posted; an answer that never comes is a timeout.
    while (pending_.answers == 0) g_main_context_iteration(nullptr, TRUE);
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    if (pending_.answers != 1) fail("a call was answered more than once", message);
    finished_ = true;
    if (verbose_) {
      const Answer& a = *pending_.answer;
      std::fprintf(stderr, "bridge_fuzzer: %s %s\n", a.ok ? "result" : "error",
                   (a.ok ? a.result_text() : a.error).substr(0, 300).c_str());
    }
    check(*pending_.answer, message);
    if (keep_database) keeper_.after_call(message);
    host_->resubscribe();
    return std::move(*pending_.answer);
  }

  // Every database but the one set up here stays unopened: each worker keeps a connection to
  // every file it has used for the rest of its life, so arbitrary names would pile up files and
  // connections without end. Such a name would only exercise the same code with other bytes.
  static bool skipped_message(std::string_view message) {
    auto call = decode_call(message);
    if (!call || call->cmd != "db_open") return false;
    auto address = text_arg(call->args, "db", "db_open");
    if (!address) return false;
    auto name = parse_connection_address(*address);
    return name && *name != kDatabaseName && name->size() <= NAME_MAX;
  }

 private:
  struct Pending {
    uint64_t call = 0;
    int answers = 0;
    std::optional<Answer> answer;
  };

  static void check(const Answer& answer, std::string_view message) {
    if (answer.ok) {
      const std::string text = answer.result_text();
      if (!Json::accept(text)) fail("a result that is not JSON text", text);
    } else if (answer.error.empty()) {
      fail("an empty error", message);
    } else if (answer.error == "the call was dropped without an answer") {
      fail("a handler returned without answering", message);
    }
  }

  static void remove_tree(const std::string& dir) {
    if (dir.empty()) return;
    const std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", dir.c_str());
  }

  std::string dir_;
  std::optional<Fuzzed> host_;
  DatabaseKeeper keeper_;
  Pending pending_;
  uint64_t calls_ = 0;
  bool finished_ = true;
  // LUMARO_FUZZ_VERBOSE=1 prints every answer, for looking into a reproducer.
  const bool verbose_ = g_getenv("LUMARO_FUZZ_VERBOSE") != nullptr;
};

// Messages far larger or deeper than any seed should be, made once at start-up.
void run_generated_messages(Harness& harness) {
  const std::string over_cap = R"({"cmd":"file_write_text","args":{"path":")" +
                               std::string(kChosenPath) + R"(","contents":")" +
                               std::string(kMaxMessageBytes, 'x') + R"("}})";
  if (harness.run(over_cap).ok) fail("a message over the size cap was accepted");

  const std::string export_text(8u << 20, 'y');
  if (const Answer a = harness.run(Json{
          {"cmd", "file_write_text"}, {"args", {{"path", kChosenPath}, {"contents", export_text}}}}
                                       .dump());
      !a.ok) {
    fail("writing a large export failed", a.error);
  }
  // A bound value larger than a value may be in this harness: an SQLite error, answered.
  harness.run(Json{{"cmd", "db_execute"},
                   {"args",
                    {{"db", kDatabaseAddress},
                     {"query", "INSERT INTO tasks VALUES ('big', ?, 1, 0, 1, 1, 1)"},
                     {"values", {export_text}}}}}
                  .dump());
  const std::string deep = R"({"cmd":"event_listen","args":{"event":"x","v":)" +
                           std::string(1000000, '[') + std::string(1000000, ']') + "}}";
  if (harness.run(deep).ok) fail("a message nested a million deep was accepted");
}

}  // namespace
}  // namespace lumaro

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  lumaro::run_generated_messages(lumaro::Harness::instance());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  if (lumaro::Harness::skipped_message(message)) return 0;
  lumaro::Harness::instance().run(message);
  return 0;
}
