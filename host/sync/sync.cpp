/*
 * Keeps the local plan in step with one task list on a WebDAV server. The free functions are
 * blocking steps that open their own database connection where they need one, while Sync keeps the
 * account, password, timers and shown state, and runs those steps on worker threads. Passes,
 * setup, stop and the first password lookup go through jobs_, one at a time, and each job must
 * call its finished callback before the next begins; discovery runs beside that queue. Triggers
 * lead from schedule_pass or sync_now to start_pass and run_pass, whose outcome returns to the
 * main thread and goes out as a "sync-state" event. start() supplies the config directory that the
 * later jobs use.
 */
#include "sync/sync.h"

#include <glib.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "base/sqlite.h"
#include "base/worker.h"
#include "storage/backups.h"
#include "storage/database.h"

namespace lumaro {
namespace {

// Local changes are gathered this long before a pass sends them.
constexpr unsigned kLocalChangeDelayMs = 2000;
constexpr unsigned kPeriodicSeconds = 5 * 60;
// After a failure: 5 s, then twice as long each time, up to the periodic pass.
constexpr unsigned kFirstRetryMs = 5000;
// 300,000 ms: a retry is never put off for longer than one periodic interval.
constexpr unsigned kLongestRetryMs = kPeriodicSeconds * 1000;
// A panel shown again within this long after a pass does not start another.
constexpr gint64 kShownQuietUs = 10 * G_USEC_PER_SEC;
// A pass's upload progress is announced at most this often.
constexpr gint64 kProgressEveryUs = G_USEC_PER_SEC / 4;

std::string plan_path(const std::string& config_dir) {
  return config_dir + "/" + std::string(kDatabaseFileName);
}

// The engine's own connection to the plan, which it makes when there is none yet. Opened as
// every connection is: it lives on one worker thread for one step, and attaches nothing.
Result<SqliteConnection> open_plan(const std::string& config_dir) {
  const std::string path = plan_path(config_dir);
  if (auto made = create_database_file(path); !made) return Error{"无法打开计划：" + made.error()};
  auto db = open_sqlite(path);
  if (!db) return Error{"无法打开计划：" + db.error()};
  return db;
}

// The result points into `found.lists`, so it lasts only as long as that vector stays alive and
// unchanged. With several matches the first one is taken; with none it is null.
const DavList* find_list(const DavDiscovery& found, const std::function<bool(const DavList&)>& is) {
  const auto it = std::find_if(found.lists.begin(), found.lists.end(), is);
  return it == found.lists.end() ? nullptr : &*it;
}

// Lists named A and B give “A”、“B”; no lists give an empty string.
std::string list_names(const DavDiscovery& found) {
  std::string names;
  for (const DavList& list : found.lists) {
    if (!names.empty()) names += "、";
    names += "“" + list.name + "”";
  }
  return names;
}

// Wall-clock time, for the moments that are shown or handed to a pass. Delays and quiet times are
// measured with g_get_monotonic_time instead, so that a changed system clock does not shift them.
int64_t now_ms() { return g_get_real_time() / 1000; }

// The server, user and password of a bridge call. The password moves out of the call's
// arguments into the request, and its text there is wiped: the arguments are this call's own,
// decoded from its message, and nothing reads them for the password afterwards.
Result<SyncSetupRequest> account_args(const Json& args, std::string_view op) {
  SyncSetupRequest request;
  for (auto [name, into] : {std::pair{"server", &request.server}, {"user", &request.user}}) {
    auto value = text_arg(args, name, op);
    if (!value) return Error{value.error()};
    *into = std::move(*value);
  }
  const auto password = args.find("password");
  if (password == args.end() || !password->is_string()) {
    return invalid_argument("password", op, "text");
  }
  // Writing through the cast requires a Json object that was not itself created const. After this
  // line the argument no longer holds a usable password, so nothing may read it from `args` again.
  request.password =
      Secret(std::move(const_cast<std::string&>(password->get_ref<const std::string&>())));
  return request;
}

// A missing value, one that is not text and an empty text all give nullopt. An empty "listUrl"
// therefore counts as not given when sync_setup checks that exactly one choice was made.
std::optional<std::string> optional_text(const Json& args, const char* name) {
  const auto it = args.find(name);
  if (it == args.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return it->get<std::string>();
}

}  // namespace

// --- Blocking steps ---------------------------------------------------------------------------

DavResult<DavDiscovery> discover_sync_lists(const std::string& server, const std::string& user,
                                            const Secret& password, GCancellable* cancellable) {
  auto address = check_dav_address(server);
  if (!address) return address.error();
  DavClient client(user, password, cancellable);
  return client.discover(*address);
}

// Works from the server inwards: the address, login and list are settled before anything is stored
// here, so a wrong password or an unknown list leaves the keyring and the plan untouched. With
// `session_fallback` a failed keyring store is no error; the outcome then has in_keyring false and
// the caller must hold the password itself.
Result<SyncSetupOutcome> set_up_sync(const std::string& config_dir, const SyncSetupRequest& request,
                                     bool session_fallback, GCancellable* cancellable,
                                     const secret_store::KeyringWait& wait) {
  if (request.user.empty()) return Error{"请填写用户名"};
  if (request.password.empty()) return Error{"请填写密码"};
  auto address = check_dav_address(request.server);
  if (!address) return Error{address.error().message};
  DavClient client(request.user, request.password, cancellable);
  auto found = client.discover(*address);
  if (!found) return Error{found.error().message};

  // Each branch below either sets this or returns, which the later use of `chosen->` relies on.
  std::optional<DavList> chosen;
  const auto named = [](const std::string& name) {
    return [name](const DavList& l) { return l.name == name; };
  };
  // The chosen address must appear, character for character, in the lists found just now, so one
  // remembered from an earlier search is refused once the server no longer offers it.
  if (request.list_url) {
    if (const DavList* listed =
            find_list(*found, [&](const DavList& l) { return l.url == *request.list_url; })) {
      chosen = *listed;
    } else {
      return Error{"服务器上找不到所选的任务列表，请重新查找"};
    }
  } else if (const auto& name = request.new_list ? request.new_list : request.list_name) {
    // Only list_name may settle on an existing list of the same name. With new_list alone this
    // stays null, so a new list is made even if another already bears that name.
    const DavList* existing = request.list_name ? find_list(*found, named(*name)) : nullptr;
    if (existing != nullptr) {
      chosen = *existing;
    } else if (found->home.empty()) {
      return Error{"这个地址本身是一个任务列表，不能在里面新建列表"};
    } else {
      auto made = client.create_list(found->home, *name);
      if (!made) return Error{"无法新建任务列表：" + made.error().message};
      chosen = *made;
    }
  } else if (found->lists.size() == 1) {
    // With no list asked for, a single list leaves no doubt. None or several end in an error
    // rather than a guess.
    chosen = found->lists.front();
  } else if (found->lists.empty()) {
    return Error{"这个账户里没有任务列表。请用 --list 名称 新建一个"};
  } else {
    return Error{"这个账户里有多个任务列表：" + list_names(*found) + "。请用 --list 名称 选一个"};
  }

  // The account keeps the server text as it was entered, while the list's name and address come
  // from the server's answer. The comparison with the previous account further down also uses the
  // entered text.
  SyncSetupOutcome outcome{SyncAccount{request.server, request.user, chosen->name, chosen->url},
                           false};
  auto stored = secret_store::store(outcome.account, request.password, cancellable, wait);
  outcome.in_keyring = stored.ok();
  // Silence is told apart from other keyring failures so that the message can name the time
  // waited. The cast drops fractions: a limit of 1500 ms is reported as 1 second.
  if (!stored && !session_fallback && stored.error() == secret_store::kKeyringNoAnswer) {
    return Error{
        "密钥环在 " +
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait.limit).count()) +
        " 秒内没有回答（它可能在屏幕上打开了对话框，要求解锁或新建密钥环），同步没有设置。"
        "请先解锁或新建密钥环，再运行 --sync-setup；或者先启动 Lumaro 再运行 "
        "--sync-setup，没有可用的密钥环时，密码只保存到退出 Lumaro 为止"};
  }
  if (!stored && !session_fallback) {
    return Error{"没有可用的密钥环（Secret Service），无法保存密码：" + stored.error()};
  }
  auto db = open_plan(config_dir);
  if (!db) return Error{db.error()};
  // Must be read before write_sync_account replaces the file, or the account being replaced could
  // no longer be known and its password not cleared.
  const auto previous = read_sync_account(sync_account_path(config_dir));
  // The first pass compares every task with the list: nothing is lost on either side.
  if (auto marked = mark_for_reconcile(db->get(), true); !marked) return Error{marked.error()};
  // start() turns sync on from this file, so it is written only after the reconcile mark is in
  // place: an account found there by a later start already has its first comparison requested.
  if (auto written = write_sync_account(sync_account_path(config_dir), outcome.account); !written) {
    (void)remove_sync_schema(db->get());
    if (outcome.in_keyring) (void)secret_store::clear(outcome.account, cancellable);
    return Error{written.error()};
  }
  // Another account's password has no use any more.
  if (previous && *previous &&
      ((*previous)->server != request.server || (*previous)->user != request.user)) {
    (void)secret_store::clear(**previous, cancellable);
  }
  return outcome;
}

// Each pass gets a fresh connection and a fresh client, so nothing of either carries over from an
// earlier pass. A plan that cannot be opened is reported as kDatabase, which run_pass shows as an
// error and not as offline.
DavResult<PassReport> run_sync_pass_in(const std::string& config_dir, const SyncAccount& account,
                                       const Secret& password, GCancellable* cancellable,
                                       const PassProgress& progress) {
  auto db = open_plan(config_dir);
  if (!db) return DavError{DavErrorKind::kDatabase, 0, db.error()};
  DavClient client(account.user, password, cancellable);
  return run_sync_pass(db->get(), client, account.list_url, now_ms(), progress);
}

Status stop_sync(const std::string& config_dir, const SyncAccount& account) {
  // The Secret Service may be gone; the account goes anyway.
  (void)secret_store::clear(account, nullptr);
  // If the account file cannot be removed, the sync schema is left alone, so the account that
  // remains still has its sync state in the plan.
  if (auto removed = remove_sync_account(sync_account_path(config_dir)); !removed) return removed;
  auto db = open_plan(config_dir);
  if (!db) return Error{db.error()};
  return remove_sync_schema(db->get());
}

// A plan that cannot be opened counts as 0 changes, so 0 does not prove that there is nothing to
// send.
int64_t pending_sync_changes(const std::string& config_dir) {
  auto db = open_plan(config_dir);
  return db ? pending_changes(db->get()) : 0;
}

// --- The running host -------------------------------------------------------------------------

namespace {

// The shared pointer owns the one reference g_cancellable_new returns. Jobs copy the pointer, so a
// running job keeps its own cancellable alive even after Sync has put a new one in its place.
std::shared_ptr<GCancellable> new_cancellable() {
  return std::shared_ptr<GCancellable>(g_cancellable_new(), g_object_unref);
}

}  // namespace

// Two cancellables, so that giving up a search for lists does not break off a pass or a setup.
Sync::Sync(EventHub& events)
    : events_(events), cancellable_(new_cancellable()), discover_cancellable_(new_cancellable()) {}

// The timers carry a bare pointer to this object and must be removed before it goes; an id of 0
// means that no timer is set.
Sync::~Sync() {
  g_cancellable_cancel(cancellable_.get());
  g_cancellable_cancel(discover_cancellable_.get());
  if (pass_timer_ != 0) g_source_remove(pass_timer_);
  if (periodic_timer_ != 0) g_source_remove(periodic_timer_);
}

Json Sync::status() const {
  // Indexed by the numeric value of State, so the order here must match the enum. Without an
  // account the state is reported as "off" whatever state_ holds, but the error is still given,
  // such as the one start() keeps when the account file cannot be read.
  static constexpr const char* kStates[] = {"off", "synced", "syncing", "offline", "error"};
  const auto text_or_null = [](const std::optional<std::string>& v) {
    return v ? Json(*v) : Json(nullptr);
  };
  Json kept = nullptr;
  if (account_ && password_) kept = password_in_keyring_ ? "keyring" : "session";
  Json progress = nullptr;
  if (progress_) progress = Json{{"done", progress_->first}, {"total", progress_->second}};
  return Json{{"configured", account_.has_value()},
              {"server", account_ ? Json(account_->server) : Json(nullptr)},
              {"user", account_ ? Json(account_->user) : Json(nullptr)},
              {"list", account_ ? Json(account_->list) : Json(nullptr)},
              {"listUrl", account_ ? Json(account_->list_url) : Json(nullptr)},
              {"state", account_ ? kStates[static_cast<int>(state_)] : "off"},
              {"error", text_or_null(error_)},
              {"lastSyncAt", last_sync_at_ ? Json(*last_sync_at_) : Json(nullptr)},
              {"passwordKept", kept},
              {"pending", pending_},
              {"skipped", account_ ? skipped_ : Json::array()},
              {"progress", progress},
              {"waiting", waiting_for_keyring_ ? Json("keyring") : Json(nullptr)}};
}

// Unlike cancel_discoveries, this puts no new cancellables in place, so work started later with
// the same ones is cancelled from its beginning.
void Sync::cancel_work() {
  g_cancellable_cancel(cancellable_.get());
  g_cancellable_cancel(discover_cancellable_.get());
}

// A cancelled GCancellable stays cancelled, so later searches need a new one. Searches already
// running still hold the old one and end.
void Sync::cancel_discoveries() {
  g_cancellable_cancel(discover_cancellable_.get());
  discover_cancellable_ = new_cancellable();
}

void Sync::announce() { events_.emit("sync-state", status()); }

secret_store::KeyringWait Sync::keyring_wait(std::chrono::milliseconds limit) {
  secret_store::KeyringWait wait;
  wait.limit = limit;
  // Called from the worker that waits for the keyring, so the flag is changed and announced by way
  // of the main thread, where the rest of the state lives.
  wait.waiting = [this](bool waiting) {
    post_to_main([this, waiting] {
      waiting_for_keyring_ = waiting;
      announce();
    });
  };
  return wait;
}

// Announces the whole status, not just these two values, so other fields that belong to the same
// change, such as pending_ and skipped_, must be set before the call.
void Sync::set_state(State state, std::optional<std::string> error) {
  state_ = state;
  error_ = std::move(error);
  announce();
}

void Sync::start(const std::string& config_dir) {
  config_dir_ = config_dir;
  auto account = read_sync_account(sync_account_path(config_dir));
  if (!account) {
    error_ = account.error();
    return;
  }
  if (!*account) return;
  account_ = **account;
  configured_ = true;
  // The timer may run before the password is known: schedule_pass does nothing until both account
  // and password are there.
  start_periodic();
  // The password comes from the Secret Service, off the main thread; the first pass follows.
  jobs_.add([this](SerialQueue::Finished finished) {
    using Found = std::shared_ptr<const Secret>;
    // The lookup occupies the job queue until it ends, so a setup or stop asked for meanwhile
    // waits its turn and cannot have its result overwritten by a late password.
    run_on_network<Found>(
        // However long the user takes to unlock the keyring: the status says it waits.
        [account = *account_, cancellable = cancellable_,
         wait = keyring_wait(std::chrono::milliseconds::zero())]() -> Result<Found> {
          auto found = secret_store::lookup(account, cancellable.get(), wait);
          // Any failed lookup becomes a null pointer, not an error, so the outcome below has one
          // case for a missing password, whatever the cause.
          if (!found) return Found();
          return std::make_shared<const Secret>(std::move(*found));
        },
        [this, finished](Result<Found> found) {
          if (found && *found) {
            password_ = std::move(*found);
            password_in_keyring_ = true;
          }
          if (password_) {
            schedule_pass(0);
          } else {
            set_state(State::kError,
                      "找不到保存的密码（密钥环不可用或已清除）。请停止同步后重新设置");
          }
          finished();
        });
  });
}

void Sync::local_change() {
  // A pass due in 0.5 s stays, so steady editing cannot keep pushing it back. A retry due in 160 s
  // is replaced by a pass in 2 s.
  if (!account_) return;
  // An earlier pass already due stays; otherwise the change waits for its companions.
  if (pass_timer_ == 0 || pass_due_ > g_get_monotonic_time() + kLocalChangeDelayMs * 1000) {
    // The pass may be skipped for want of local changes only if the timer it replaces allowed that
    // too. Otherwise a full pass, which also fetches the server's changes, would be lost to an
    // edit.
    schedule_pass(kLocalChangeDelayMs, pass_timer_ == 0 || pass_local_only_);
  }
}

void Sync::panel_shown() {
  if (!account_) return;
  // Counted from the start of the last pass, not its end: shown 8 s after that start, the panel
  // asks for nothing; after 12 s it asks for a pass.
  if (g_get_monotonic_time() - last_pass_started_ < kShownQuietUs) return;
  schedule_pass(0);
}

void Sync::start_periodic() {
  if (periodic_timer_ != 0) return;
  periodic_timer_ = g_timeout_add_seconds(
      kPeriodicSeconds,
      [](gpointer self) -> gboolean {
        static_cast<Sync*>(self)->schedule_pass(0);
        return G_SOURCE_CONTINUE;
      },
      this);
}

// There is one timer, and a new call replaces it even when the old one was due sooner. Callers
// that want to keep an earlier pass must compare pass_due_ first, as local_change does.
void Sync::schedule_pass(unsigned delay_ms, bool local_only) {
  if (!account_ || !password_) return;
  if (pass_timer_ != 0) g_source_remove(pass_timer_);
  pass_local_only_ = local_only;
  pass_due_ = g_get_monotonic_time() + static_cast<gint64>(delay_ms) * 1000;
  pass_timer_ = g_timeout_add(
      delay_ms,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<Sync*>(data);
        // Cleared before anything else, because returning G_SOURCE_REMOVE ends this source; a
        // stale id would later be passed to g_source_remove.
        self->pass_timer_ = 0;
        self->start_pass(self->pass_local_only_);
        return G_SOURCE_REMOVE;
      },
      this);
}

// At most one pass waits in the queue. The flag is cleared when the job begins, not when it ends,
// so a request made during a running pass queues another that sees the newer changes.
void Sync::start_pass(bool local_only) {
  if (pass_queued_) {
    // The one waiting takes everything queued by then.
    queued_local_only_ = queued_local_only_ && local_only;
    return;
  }
  pass_queued_ = true;
  queued_local_only_ = local_only;
  jobs_.add([this](SerialQueue::Finished finished) {
    pass_queued_ = false;
    if (!std::exchange(queued_local_only_, false)) return run_pass(std::move(finished));
    // Only for local changes: none queued (the page wrote its settings), no pass.
    run_in_background<int64_t>(
        [dir = config_dir_]() -> Result<int64_t> { return pending_sync_changes(dir); },
        [this, finished](Result<int64_t> pending) {
          // Someone waiting on sync_now is owed a real pass, so an empty count ends the job only
          // when nobody waits.
          if (pending && *pending == 0 && pass_waiters_.empty()) return finished();
          run_pass(finished);
        });
  });
}

void Sync::run_pass(SerialQueue::Finished finished) {
  // The account may have gone between queueing and running. The waiters are still answered and
  // finished() still called, as the queue would otherwise stand still.
  if (!account_ || !password_) {
    auto waiters = std::exchange(pass_waiters_, {});
    for (auto& done : waiters) done(Error{"同步没有设置"});
    return finished();
  }
  last_pass_started_ = g_get_monotonic_time();
  // The previous error is kept while the pass runs, so it stays visible until the outcome confirms
  // or clears it.
  set_state(State::kSyncing, error_);
  // Takes only the waiters present now. Those who ask while this pass runs are answered by the
  // next one.
  auto waiters = std::make_shared<std::vector<Done>>(std::exchange(pass_waiters_, {}));
  struct Outcome {
    DavResult<PassReport> report;
    int64_t pending;
  };
  // Heard on the pass's thread, shown from the main thread a few times a second: the first and
  // the last step always, the ones between when enough time has passed.
  PassProgress progress = [this, last = gint64{0}](int done, int total) mutable {
    const gint64 now = g_get_monotonic_time();
    // With 40 steps, 0 of 40 at 0 ms is shown, 3 of 40 at 100 ms is dropped, 9 of 40 at 300 ms is
    // shown, and 40 of 40 is shown however soon it follows.
    if (done != 0 && done != total && now - last < kProgressEveryUs) return;
    last = now;
    post_to_main([this, done, total] {
      if (!account_ || state_ != State::kSyncing) return;
      progress_ = std::pair{done, total};
      announce();
    });
  };
  run_on_network<std::shared_ptr<Outcome>>(
      [dir = config_dir_, account = *account_, password = password_, cancellable = cancellable_,
       progress = std::move(progress)]() -> Result<std::shared_ptr<Outcome>> {
        // The captured password is a shared pointer, so the text stays alive for the whole pass
        // without being copied.
        auto report = run_sync_pass_in(dir, account, *password, cancellable.get(), progress);
        // Counted after the pass whether or not it succeeded, so a failure still shows how many
        // changes are waiting.
        return std::make_shared<Outcome>(Outcome{std::move(report), pending_sync_changes(dir)});
      },
      [this, waiters, finished](Result<std::shared_ptr<Outcome>> result) {
        // The next job starts only once this pass has shown its outcome, so that a pass queued
        // behind it shows "syncing" over it, not the other way round. The progress posted from
        // the pass came before this.
        progress_.reset();
        if (!account_) {
          // Stopped while the pass ran.
          for (auto& done : *waiters) done(status());
          return finished();
        }
        if (result) {
          const auto& outcome = **result;
          pending_ = outcome.pending;
          if (outcome.report) {
            failures_ = 0;
            last_sync_at_ = now_ms();
            skipped_ = Json::array();
            for (const SkippedMember& s : outcome.report->skipped) {
              skipped_.push_back(Json{{"href", s.href}, {"reason", s.reason}});
            }
            set_state(State::kSynced, std::nullopt);
            if (outcome.report->applied > 0) {
              events_.emit("sync-applied", Json{{"changed", outcome.report->applied}});
              if (applied_) applied_();
            }
          } else {
            const DavError& e = outcome.report.error();
            ++failures_;
            set_state(e.kind == DavErrorKind::kUnreachable ? State::kOffline : State::kError,
                      e.message);
            // The first failure gives 5 s, the second 10 s, the sixth 160 s; the seventh would be
            // 320 s and is held to 300 s. Limiting the shift to 10 keeps the product at 5,120,000,
            // well within unsigned, however many failures follow.
            const unsigned shift = static_cast<unsigned>(std::min(failures_ - 1, 10));
            schedule_pass(std::min(kLongestRetryMs, kFirstRetryMs << shift));
          }
        } else {
          // No retry is set here; the next attempt comes from another trigger, such as the
          // periodic timer.
          set_state(State::kError, result.error());
        }
        // A failed pass also answers with the status, so callers must read its state and error
        // fields instead of expecting a rejection.
        for (auto& done : *waiters) done(status());
        finished();
      });
}

void Sync::setup(SyncSetupRequest request, Done done) {
  // Shared, not copied, between the job and its outcome: the password then stays in one place.
  auto shared = std::make_shared<SyncSetupRequest>(std::move(request));
  jobs_.add([this, request = std::move(shared),
             done = std::move(done)](SerialQueue::Finished finished) mutable {
    run_on_network<SyncSetupOutcome>(
        [dir = config_dir_, request, cancellable = cancellable_,
         wait = keyring_wait(secret_store::kKeyringWait)]() {
          // Passing true allows a session without a keyring: the password then lives only in
          // password_, and the status reports it as "session".
          return set_up_sync(dir, *request, true, cancellable.get(), wait);
        },
        [this, request, done = std::move(done), finished](Result<SyncSetupOutcome> outcome) {
          if (!outcome) {
            done(Error{outcome.error()});
            return finished();
          }
          const bool first = !account_;
          account_ = outcome->account;
          configured_ = true;
          // Moves the password out of the shared request, so nothing may use the request for
          // signing in after this.
          password_ = std::make_shared<const Secret>(std::move(request->password));
          password_in_keyring_ = outcome->in_keyring;
          failures_ = 0;
          // The earlier time belonged to whatever was set up before, and the new setup has had no
          // pass yet.
          last_sync_at_.reset();
          if (first) start_periodic();
          set_state(State::kSyncing, std::nullopt);
          schedule_pass(0);
          // Answers before the first pass has run: success here means that the account is set up,
          // not that the tasks have been compared.
          done(status());
          finished();
        });
  });
}

void Sync::sync_now(Done done) {
  if (!account_) return done(Error{"还没有设置同步"});
  if (!password_) return done(Error{error_.value_or("找不到保存的密码")});
  pass_waiters_.push_back(std::move(done));
  // This pass covers whatever the timer was set for, so leaving the timer would only start a
  // second one straight after.
  if (pass_timer_ != 0) {
    g_source_remove(pass_timer_);
    pass_timer_ = 0;
  }
  start_pass(false);
}

void Sync::stop(Done done) {
  if (!account_) return done(status());
  // A pass in flight ends early; the stop runs after it.
  g_cancellable_cancel(cancellable_.get());
  jobs_.add([this, done = std::move(done)](SerialQueue::Finished finished) mutable {
    // A stop queued behind another stop finds the account gone.
    if (!account_) {
      done(status());
      return finished();
    }
    // Replaced inside the job, not when stop is called: passes queued ahead of it still get the
    // cancelled one and end early, while work after it starts with a fresh one.
    cancellable_ = new_cancellable();
    run_on_network<std::monostate>(
        [dir = config_dir_, account = *account_]() { return stop_sync(dir, account); },
        [this, done = std::move(done), finished](Status stopped) {
          // A pass queued during the stop starts only once the account is gone, and then finds
          // none.
          if (!stopped) {
            // On failure the account and password stay in memory, so sync still counts as
            // configured and stopping can be tried again.
            done(Error{stopped.error()});
            return finished();
          }
          account_.reset();
          configured_ = false;
          password_.reset();
          password_in_keyring_ = false;
          pending_ = 0;
          skipped_ = Json::array();
          last_sync_at_.reset();
          if (pass_timer_ != 0) g_source_remove(pass_timer_);
          if (periodic_timer_ != 0) g_source_remove(periodic_timer_);
          // Both ids must return to 0, or start_periodic would take the periodic timer as still
          // running after a new setup.
          pass_timer_ = periodic_timer_ = 0;
          set_state(State::kOff, std::nullopt);
          done(status());
          finished();
        });
  });
}

void Sync::register_operations(Bridge& bridge) {
  // The answer comes after the handler has returned, so the reply is moved to shared ownership,
  // which also lets the callback be copied as std::function requires.
  const auto answer = [](std::shared_ptr<Reply> reply) {
    return [reply](Result<Json> result) {
      if (!result) return reply->reject(result.error());
      reply->resolve(*result);
    };
  };
  bridge.add("sync_status", [this](const Json&, Reply& reply) { reply.resolve(status()); });
  // Does not go through jobs_, so lists can be searched for while a pass runs. The cancellable is
  // taken when the search starts, so a later sync_cancel reaches it.
  bridge.add("sync_discover", [this](const Json& args, Reply& reply) {
    auto account = account_args(args, "sync_discover");
    if (!account) return reply.reject(account.error());
    auto shared = std::make_shared<Reply>(std::move(reply));
    // The request is shared, not copied: std::function copies what it holds.
    run_on_network<Json>(
        [account = std::make_shared<const SyncSetupRequest>(std::move(*account)),
         cancellable = discover_cancellable_]() -> Result<Json> {
          auto found = discover_sync_lists(account->server, account->user, account->password,
                                           cancellable.get());
          // Cancelling is answered with a fixed text, so it can be told apart from a real failure
          // to search.
          if (!found && found.error().kind == DavErrorKind::kCancelled) {
            return Error{kDiscoveryCancelled};
          }
          if (!found) return Error{found.error().message};
          Json lists = Json::array();
          for (const DavList& l : found->lists) lists.push_back({{"url", l.url}, {"name", l.name}});
          return Json{{"home", found->home}, {"lists", std::move(lists)}};
        },
        [shared](Result<Json> result) { shared->answer(std::move(result)); });
  });
  bridge.add("sync_cancel", [this](const Json&, Reply& reply) {
    cancel_discoveries();
    reply.resolve(nullptr);
  });
  bridge.add("sync_setup", [this, answer](const Json& args, Reply& reply) {
    auto request = account_args(args, "sync_setup");
    if (!request) return reply.reject(request.error());
    request->list_url = optional_text(args, "listUrl");
    request->new_list = optional_text(args, "newList");
    // Equal flags mean both or neither were given, and both cases are refused before any job is
    // queued.
    if (request->list_url.has_value() == request->new_list.has_value()) {
      return reply.reject("sync_setup needs exactly one of listUrl and newList");
    }
    setup(std::move(*request), answer(std::make_shared<Reply>(std::move(reply))));
  });
  bridge.add("sync_now", [this, answer](const Json&, Reply& reply) {
    sync_now(answer(std::make_shared<Reply>(std::move(reply))));
  });
  bridge.add("sync_stop", [this, answer](const Json&, Reply& reply) {
    stop(answer(std::make_shared<Reply>(std::move(reply))));
  });
}

}  // namespace lumaro
