// Sync with the user's CalDAV server, as the running host does it: the account's set-up and
// removal, when passes run (2 s after a local change, at start, every 5 minutes, when the panel
// is shown, and after failures with growing pauses), and the state the page shows. The network
// and the database work run off the main thread (on the network threads), one job at a time;
// the dialog's discoveries run beside them and end when it closes.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/secret.h"
#include "base/serial_queue.h"
#include "bridge/bridge.h"
#include "bridge/events.h"
#include "sync/caldav.h"
#include "sync/sync_account.h"
#include "sync/sync_engine.h"

namespace lumaro {

// What a set-up asks for. At most one of list_url, new_list and list_name is given; with none,
// the account must have exactly one task list (or the address be one).
struct SyncSetupRequest {
  std::string server;
  std::string user;
  Secret password;
  std::optional<std::string> list_url;   // one of the lists discovery found
  std::optional<std::string> new_list;   // a list to make, with this name
  std::optional<std::string> list_name;  // the list of this name, made when there is none
};

struct SyncSetupOutcome {
  SyncAccount account;
  bool in_keyring = false;  // else the password could be kept for this session only
};

// The error of a discovery that sync_cancel ended: the dialog that asked has closed.
inline constexpr const char* kDiscoveryCancelled = "已取消查找任务列表：同步对话框已关闭";

// Blocking steps, shared by the running host (on a network thread) and a command-line start
// without one. `config_dir` holds the plan database and the account file.

// Finds the lists (DavClient::discover after the address check).
DavResult<DavDiscovery> discover_sync_lists(const std::string& server, const std::string& user,
                                            const Secret& password, GCancellable* cancellable);

// Checks the account on the server, picks or makes the list, stores the password (in the
// Secret Service, waiting for it as `wait` says; without one, or when it does not answer in
// time, an error unless `session_fallback`), writes the account file and prepares the database
// for its first pass, which reconciles. Nothing is changed here unless every step before the
// account file succeeded.
Result<SyncSetupOutcome> set_up_sync(const std::string& config_dir, const SyncSetupRequest& request,
                                     bool session_fallback, GCancellable* cancellable,
                                     const secret_store::KeyringWait& wait = {});

// One pass with the plan database in `config_dir`, telling `progress` how its uploads go.
DavResult<PassReport> run_sync_pass_in(const std::string& config_dir, const SyncAccount& account,
                                       const Secret& password, GCancellable* cancellable,
                                       const PassProgress& progress = {});

// Removes the stored password, the account file and the sync tables; every task stays.
Status stop_sync(const std::string& config_dir, const SyncAccount& account);

// How many local changes wait in the plan database of `config_dir`.
int64_t pending_sync_changes(const std::string& config_dir);

class Sync : public Facility {
 public:
  using Done = std::function<void(Result<Json>)>;

  explicit Sync(EventHub& events);
  ~Sync() override;
  Sync(const Sync&) = delete;
  Sync& operator=(const Sync&) = delete;

  // sync_status {} → status; sync_discover {server, user, password} → {home, lists: [{url,
  // name}]}; sync_cancel {} → null, ends the discoveries in flight (the dialog closed; they
  // answer kDiscoveryCancelled); sync_setup {server, user, password, listUrl, newList} → status;
  // sync_now {} → the status once a pass has run; sync_stop {} → status. The status: {configured,
  // server, user, list, listUrl, state: "off"|"synced"|"syncing"|"offline"|"error", error,
  // lastSyncAt, passwordKept: "keyring"|"session"|null, pending, skipped: [{href, reason}] (the
  // server's members the last pass could not read and left alone), progress: {done, total}
  // while a pass uploads, else null, waiting: "keyring" while the Secret Service has not
  // answered (it may be asking the user something on the screen), else null}. Events:
  // "sync-state" (the status, on every change) and "sync-applied" ({changed}) after remote
  // changes were written.
  void register_operations(Bridge& bridge) override;

  // Reads the account in `config_dir` and, with one, starts syncing. REQUIRES: main thread
  void start(const std::string& config_dir);

  // The page wrote to the plan: a pass about 2 s later, if anything is queued by then.
  void local_change();
  // The panel was shown: a pass now, unless one ran in the last few seconds.
  void panel_shown();
  // Called on the main thread after a pass wrote the server's changes into the plan.
  void on_applied(std::function<void()> listener) { applied_ = std::move(listener); }
  // Whether an account is set up; any thread (a restore asks from the writer).
  bool configured() const { return configured_.load(); }

  // The same as the bridge operations, for the command line of a later start.
  void setup(SyncSetupRequest request, Done done);
  void sync_now(Done done);
  void stop(Done done);

  Json status() const;

  // Stops the network work in flight, so that quitting does not wait for a slow server.
  void cancel_work();

 private:
  enum class State { kOff, kSynced, kSyncing, kOffline, kError };
  struct Job;

  void start_periodic();
  // `local_only`: the pass is for local changes alone, and is skipped when none are queued
  // (the page also writes its settings). Any other reason makes the pass run.
  void schedule_pass(unsigned delay_ms, bool local_only = false);
  void start_pass(bool local_only);
  // Runs the pass of the job that `finished` ends.
  void run_pass(SerialQueue::Finished finished);
  void set_state(State state, std::optional<std::string> error);
  void announce();
  // A wait for the Secret Service that shows in the status while it lasts.
  secret_store::KeyringWait keyring_wait(std::chrono::milliseconds limit);
  // Ends the discoveries in flight; later ones run.
  void cancel_discoveries();

  EventHub& events_;
  std::function<void()> applied_;
  std::string config_dir_;
  std::optional<SyncAccount> account_;
  std::atomic<bool> configured_{false};
  // The password for passes: from the Secret Service, or for this session only. Shared with
  // the pass in flight, which keeps it until it ends; wiped when the last holder lets go.
  std::shared_ptr<const Secret> password_;
  bool password_in_keyring_ = false;
  bool waiting_for_keyring_ = false;
  State state_ = State::kOff;
  std::optional<std::string> error_;
  std::optional<int64_t> last_sync_at_;
  int64_t pending_ = 0;
  Json skipped_ = Json::array();  // [{href, reason}]: the members the last pass left alone
  // Done and total of the uploads of the pass in flight.
  std::optional<std::pair<int, int>> progress_;
  int64_t last_pass_started_ = 0;  // monotonic µs

  // The secret look-up, the passes, set-ups and stops: one at a time, in order. Each job calls
  // its `finished` on the main context once its work is back there and its outcome is applied,
  // so that the next job sees it (a pass after a stop finds no account).
  SerialQueue jobs_;
  bool pass_queued_ = false;
  bool pass_local_only_ = false;    // of the timer
  bool queued_local_only_ = false;  // of the pass waiting to start
  std::vector<Done> pass_waiters_;  // answered when the next pass ends
  guint pass_timer_ = 0;
  gint64 pass_due_ = 0;  // monotonic µs of the timer
  guint periodic_timer_ = 0;
  int failures_ = 0;
  // Stops the network work of the jobs; a stop replaces it once the pass in flight has ended.
  std::shared_ptr<GCancellable> cancellable_;
  // Stops the discoveries the dialog asked for, apart from the passes; replaced once used.
  std::shared_ptr<GCancellable> discover_cancellable_;
};

}  // namespace lumaro
