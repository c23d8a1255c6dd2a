// Times the first upload of a large plan: one sync pass that sends COUNT new tasks to an empty
// task list, either the tests' fake list or a real server's. Run by hand; nothing asserts.
//
// Build: ninja -C build sync_upload
// Run:
//   build/sync_upload 1000                              the fake list (in this process)
//   build/sync_upload 1000 URL USER < password-file     an existing, empty list on a server
// bench/sync_upload.sh starts Radicale, makes a list and runs both.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "base/sqlite.h"
#include "sync/caldav.h"
#include "sync/sync_engine.h"
#include "sync/sync_store.h"

#ifdef LUMARO_BENCH_FAKE_LIST
#include "sync_pass_support.h"
#endif

using namespace lumaro;

namespace {

int upload(int count, const std::string& url, const std::string& user,
           const std::string& password) {
  auto db = open_sqlite(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!db) {
    std::cerr << db.error() << "\n";
    return 1;
  }
  if (!mark_for_reconcile(db->get(), true)) return 1;
  for (int i = 0; i < count; ++i) {
    const std::string id = "bench-" + std::to_string(i);
    if (!save_task(db->get(), Task{id, "任务 " + std::to_string(i), 20800, false, 1764900000000,
                                   static_cast<double>(i + 1), 20800})) {
      return 1;
    }
  }
  DavClient client(user, password);
  int announced = 0;
  const auto start = std::chrono::steady_clock::now();
  auto report =
      run_sync_pass(db->get(), client, url, 1765000000000, [&](int, int) { ++announced; });
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!report) {
    std::cerr << "pass failed: " << report.error().message << "\n";
    return 1;
  }
  std::printf("%d tasks: uploaded %lld in %.2f s (%.1f ms each), %d progress calls, %lld left\n",
              count, static_cast<long long>(report->uploaded), took.count(),
              1000 * took.count() / count, announced,
              static_cast<long long>(pending_changes(db->get())));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::stoi(argv[1]) : 1000;
  if (argc > 3) {
    std::string password;
    std::getline(std::cin, password);
    return upload(count, argv[2], argv[3], password);
  }
#ifdef LUMARO_BENCH_FAKE_LIST
  lumaro::testing::FakeList list;
  return upload(count, list.url(), "alice", "secret");
#else
  std::cerr << "usage: sync_upload COUNT URL USER < password-file\n";
  return 2;
#endif
}
