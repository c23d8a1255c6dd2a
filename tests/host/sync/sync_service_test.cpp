// The running sync service, driven through the bridge as the page drives it, against a fake
// CalDAV list: what a stop does to passes queued behind it, two stops in a row, and the state
// shown while passes follow each other.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "base/worker.h"
#include "bridge/events.h"
#include "fake_dav_server.h"
#include "storage/backups.h"
#include "sync/sync.h"
#include "sync/sync_account.h"
#include "test_support.h"

namespace lumaro {
namespace {

using testing::answer;
using testing::call;
using testing::FakeServer;
using testing::local;
using testing::multistatus;
using testing::Seen;
using testing::send_call;
using testing::wait_for_answers;

// An empty task list at /cal/: the address itself is the list, and it never changes.
void empty_list(SoupServerMessage* msg, const Seen& s) {
  if (s.method == "PROPFIND") {
    return answer(
        msg, 207, "application/xml",
        "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" "
        "xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><d:response><d:href>/cal/</d:href>"
        "<d:propstat><d:prop><d:resourcetype><d:collection/><c:calendar/></d:resourcetype>"
        "<d:displayname>任务</d:displayname><c:supported-calendar-component-set>"
        "<c:comp name=\"VTODO\"/></c:supported-calendar-component-set></d:prop>"
        "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>");
  }
  if (s.method == "REPORT") {
    return answer(msg, 207, "application/xml", multistatus("<d:sync-token>t1</d:sync-token>"));
  }
  answer(msg, 405);
}

// The names of the plan's sync tables and triggers.
std::vector<std::string> sync_objects(const std::string& config_dir) {
  std::vector<std::string> names;
  sqlite3* db = nullptr;
  const std::string path = config_dir + "/" + std::string(kDatabaseFileName);
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE name LIKE 'sync%' ORDER BY name",
                       -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close_v2(db);
  return names;
}

// A server on 127.0.0.1 that takes connections (the kernel completes them) and never answers:
// a request to it waits until it times out or is cancelled.
class SilentServer {
 public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        listen(fd_, 16) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
    }
    port_ = ntohs(addr.sin_port);
  }
  ~SilentServer() {
    if (fd_ >= 0) close(fd_);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  guint port() const { return port_; }

 private:
  int fd_ = -1;
  guint port_ = 0;
};

// A Sync on a fresh config dir, set up with the fake list (the password kept for the session:
// the session bus points nowhere, so no Secret Service is reached), its first pass done.
class SyncServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // libsecret complains of an account it cannot use (a stop reading one already cleared).
    log_handler_ = g_log_set_handler(
        "libsecret", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
        [](const char*, GLogLevelFlags, const char* message, gpointer complaints) {
          static_cast<std::vector<std::string>*>(complaints)->emplace_back(message);
        },
        &secret_complaints_);
    events_.set_delivery([this](const Json& message) {
      if (message["event"] == "sync-state")
        states_.push_back(message["payload"]["state"].get<std::string>());
    });
    events_.subscribe("sync-state");
    sync_.register_operations(bridge_);
    sync_.start(dir_.path());
    const Answer set_up = call(bridge_, "sync_setup",
                               {{"server", list_url()},
                                {"user", "alice"},
                                {"password", "secret"},
                                {"listUrl", list_url()}});
    ASSERT_TRUE(set_up.ok) << set_up.error;
    ASSERT_EQ(set_up.value["passwordKept"], "session");
    const Answer first = call(bridge_, "sync_now", Json::object());
    ASSERT_TRUE(first.ok) << first.error;
    ASSERT_EQ(first.value["state"], "synced");
    ASSERT_FALSE(sync_objects(dir_.path()).empty());
    states_.clear();
  }

  void TearDown() override {
    g_log_remove_handler("libsecret", log_handler_);
    EXPECT_EQ(secret_complaints_, std::vector<std::string>{});
  }

  std::string list_url() const { return local(server_.port()) + "/cal/"; }

  // Runs the main context a little longer, for anything still posted back from a worker.
  static void settle() {
    const gint64 until = g_get_monotonic_time() + 300 * 1000;
    while (g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE);
  }

  testing::TempDir dir_;
  testing::ScopedEnv no_bus_{"DBUS_SESSION_BUS_ADDRESS",
                             ("unix:path=" + dir_.path() + "/no-bus").c_str()};
  FakeServer server_{empty_list};
  EventHub events_;
  Bridge bridge_;
  Sync sync_{events_};
  std::vector<std::string> states_;  // the state of every sync-state event, in order
  std::vector<std::string> secret_complaints_;
  guint log_handler_ = 0;
};

// A pass asked for while the stop runs must not sync the stopped account: no request reaches
// the server after the stop, and the plan keeps no sync tables or triggers.
TEST_F(SyncServiceTest, APassAskedForDuringAStopDoesNotRunWithTheStoppedAccount) {
  const size_t requests = server_.seen().size();
  std::vector<std::optional<Answer>> answers;
  send_call(bridge_, answers, "sync_stop", Json::object());
  send_call(bridge_, answers, "sync_now", Json::object());
  ASSERT_TRUE(wait_for_answers(answers));
  settle();
  ASSERT_TRUE(answers[0]->ok) << answers[0]->error;
  EXPECT_EQ(answers[0]->value["configured"], false);
  EXPECT_EQ(server_.seen().size(), requests)
      << "a request after the stop: " << server_.seen().back().method;
  EXPECT_EQ(sync_objects(dir_.path()), std::vector<std::string>{});
  EXPECT_FALSE(sync_.configured());
  EXPECT_EQ(call(bridge_, "sync_status", Json::object()).value["state"], "off");
  EXPECT_EQ(states_.back(), "off");
}

// The second of two stops finds the account already gone and answers as a stop without one.
TEST_F(SyncServiceTest, TwoStopsInARowBothAnswerStopped) {
  std::vector<std::optional<Answer>> answers;
  send_call(bridge_, answers, "sync_stop", Json::object());
  send_call(bridge_, answers, "sync_stop", Json::object());
  ASSERT_TRUE(wait_for_answers(answers));
  settle();
  for (const auto& a : answers) {
    ASSERT_TRUE(a->ok) << a->error;
    EXPECT_EQ(a->value["configured"], false);
    EXPECT_EQ(a->value["state"], "off");
  }
  EXPECT_EQ(sync_objects(dir_.path()), std::vector<std::string>{});
  auto account = read_sync_account(sync_account_path(dir_.path()));
  ASSERT_TRUE(account) << account.error();
  EXPECT_FALSE(account->has_value());
}

// A pass that ends with another waiting leaves "syncing" up for the one that follows: each
// "synced" comes after the "syncing" of its own pass, never while the next one runs.
TEST_F(SyncServiceTest, APassThatEndsWithAnotherWaitingDoesNotShowSyncedOverIt) {
  std::vector<std::optional<Answer>> answers;
  send_call(bridge_, answers, "sync_now", Json::object());
  send_call(bridge_, answers, "sync_now", Json::object());
  ASSERT_TRUE(wait_for_answers(answers));
  settle();
  for (const auto& a : answers) ASSERT_TRUE(a->ok) << a->error;
  EXPECT_EQ(states_, (std::vector<std::string>{"syncing", "synced", "syncing", "synced"}));
  EXPECT_EQ(call(bridge_, "sync_status", Json::object()).value["state"], "synced");
}

// Discoveries of a server that never answers wait on the network, not on the workers that read
// the plan: as many as the workers, started first, leave a read free to run while they still
// wait. Closing the dialog (sync_cancel) ends them with the cancelled error, and a discovery
// asked for afterwards is not cancelled by it.
TEST_F(SyncServiceTest, DiscoveriesOfASilentServerLeaveReadsFreeAndEndWhenCancelled) {
  SilentServer silent;
  const Json account{
      {"server", local(silent.port()) + "/dav/"}, {"user", "alice"}, {"password", "secret"}};
  std::vector<std::optional<Answer>> discoveries;
  for (int i = 0; i < 4; ++i) send_call(bridge_, discoveries, "sync_discover", account);

  // The plan's reads run through run_in_background, queued behind the discoveries.
  std::optional<Result<int>> read;
  run_in_background<int>([]() -> Result<int> { return 1; },
                         [&read](Result<int> r) { read = std::move(r); });
  const gint64 deadline = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
  while (!read && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, FALSE);
  ASSERT_TRUE(read.has_value()) << "the read waited behind the discoveries";
  for (const auto& d : discoveries) {
    ASSERT_FALSE(d.has_value()) << "the silent server answered: " << d->error;
  }

  const Answer cancelled = call(bridge_, "sync_cancel", Json::object());
  ASSERT_TRUE(cancelled.ok) << cancelled.error;
  ASSERT_TRUE(wait_for_answers(discoveries)) << "a discovery went on after sync_cancel";
  for (const auto& d : discoveries) {
    EXPECT_FALSE(d->ok);
    EXPECT_EQ(d->error, kDiscoveryCancelled);
  }

  // The cancel was for those discoveries only: the next one reaches the list.
  const Answer found = call(bridge_, "sync_discover",
                            {{"server", list_url()}, {"user", "alice"}, {"password", "secret"}});
  ASSERT_TRUE(found.ok) << found.error;
  EXPECT_EQ(found.value["lists"].size(), 1u);
}

}  // namespace
}  // namespace lumaro
