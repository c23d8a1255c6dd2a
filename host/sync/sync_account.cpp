/*
 * Keeps a sync account in two places: server, user and list as JSON in a small file, and the
 * password in the Secret Service, keyed by server and user. Reading tells a missing file from a
 * broken one, and writing replaces the file whole. Storing and looking up a password run their
 * libsecret call on the calling thread while a second thread times it, and clearing calls
 * libsecret directly. Nothing ties file and password together here, so the caller has to write and
 * remove both.
 */
#include "sync/sync_account.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/identity.h"
#include "base/json.h"

namespace lumaro {
namespace {

constexpr gsize kMaxAccountBytes = 64 * 1024;

const SecretSchema* password_schema() {
  // libsecret matches the schema name as well as the attributes, so renaming either would leave
  // passwords already stored unfound. The row with a null name ends the attribute list.
  static const SecretSchema schema = {"app.lumaro.desktop.Sync",
                                      SECRET_SCHEMA_NONE,
                                      {{"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// A missing member and one of another type both give an empty string, so the reader needs just one
// check for either.
std::string member(const Json& json, const char* name) {
  const auto it = json.find(name);
  return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string sync_account_path(const std::string& dir) { return dir + "/sync.json"; }

Result<std::optional<SyncAccount>> read_sync_account(const std::string& path) {
  g_autofree char* text = nullptr;
  gsize length = 0;
  g_autoptr(GError) error = nullptr;
  if (!g_file_get_contents(path.c_str(), &text, &length, &error)) {
    // Only a missing file means that no account is set up; a file that exists but cannot be read
    // is an error.
    if (g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
      return std::optional<SyncAccount>{};
    }
    return Error{"无法读取同步设置 " + path + "：" + error->message};
  }
  // Parsing with exceptions off gives a discarded value for bad JSON, and a file over the limit
  // gives null: 65536 bytes are still parsed, 65537 are not. Neither is an object, so both end in
  // the error below.
  const Json json =
      length <= kMaxAccountBytes ? Json::parse(std::string(text, length), nullptr, false) : Json();
  SyncAccount account{member(json, "server"), member(json, "user"), member(json, "list"),
                      member(json, "listUrl")};
  // The list's name may be empty, as it is not checked; the other three fields are required.
  if (!json.is_object() || account.server.empty() || account.user.empty() ||
      account.list_url.empty()) {
    return Error{"同步设置文件 " + path + " 无法识别；请重新设置同步"};
  }
  return std::optional<SyncAccount>{std::move(account)};
}

Status write_sync_account(const std::string& path, const SyncAccount& account) {
  const std::string text = Json{{"server", account.server},
                                {"user", account.user},
                                {"list", account.list},
                                {"listUrl", account.list_url}}
                               .dump(2) +
                           "\n";
  g_autoptr(GError) error = nullptr;
  if (!g_file_set_contents_full(path.c_str(), text.data(), static_cast<gssize>(text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error)) {
    return Error{"无法保存同步设置 " + path + "：" + error->message};
  }
  // An existing file keeps its mode through the replacement; the account is the user's alone.
  if (chmod(path.c_str(), 0600) != 0) {
    return Error{"无法设置同步设置文件的权限：" + std::string(std::strerror(errno))};
  }
  return ok_status();
}

Status remove_sync_account(const std::string& path) {
  if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
    return Error{"无法删除同步设置 " + path + "：" + std::strerror(errno)};
  }
  return ok_status();
}

namespace secret_store {

namespace {

// Runs `call` with a cancellable of its own that follows `outer`, and watches it from a second
// thread: once it has gone unanswered for `wait.question`, says so through `wait.waiting`;
// once `wait.limit` has passed, cancels it. Answers whether the limit ended it. (libsecret's
// calls wait without end for a prompt the keyring shows.)
bool run_watched(const KeyringWait& wait, GCancellable* outer,
                 const std::function<void(GCancellable*)>& call) {
  g_autoptr(GCancellable) own = g_cancellable_new();
  gulong link = 0;
  if (outer != nullptr) {
    // If `outer` is already cancelled, the handler runs at once and `call` starts with a cancelled
    // `own`.
    link = g_cancellable_connect(outer, G_CALLBACK(+[](GCancellable*, gpointer own) {
                                   g_cancellable_cancel(G_CANCELLABLE(own));
                                 }),
                                 own, nullptr);
  }
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  bool asked = false;
  bool gave_up = false;
  std::thread watcher([&] {
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex);
    // A call that ends within `question` leaves here, and `waiting` is never called.
    if (ended.wait_for(lock, wait.question, [&] { return done; })) return;
    asked = true;
    if (wait.waiting) {
      // Unlocked during the callback, so that a slow listener does not keep the calling thread
      // from setting `done`.
      lock.unlock();
      wait.waiting(true);
      lock.lock();
    }
    if (wait.limit.count() == 0) return ended.wait(lock, [&] { return done; });
    // The limit counts from the start, not from the question: with the defaults, `waiting` is told
    // at 1.5 s and the call is cancelled at 60 s, 58.5 s later.
    if (ended.wait_until(lock, start + wait.limit, [&] { return done; })) return;
    gave_up = true;
    g_cancellable_cancel(own);
  });
  call(own);
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  ended.notify_all();
  // After the join, `asked` and `gave_up` can be read without the lock, and `waiting(false)`
  // cannot overtake `waiting(true)`.
  watcher.join();
  // The handler holds a bare pointer to `own`, so it is disconnected before `own` is released.
  if (outer != nullptr) g_cancellable_disconnect(outer, link);
  if (asked && wait.waiting) wait.waiting(false);
  return gave_up;
}

}  // namespace

Status store(const SyncAccount& account, const Secret& password, GCancellable* cancellable,
             const KeyringWait& wait) {
  g_autoptr(GError) error = nullptr;
  gboolean stored = FALSE;
  const std::string label = "Lumaro 同步：" + account.user + " @ " + account.server;
  const bool gave_up = run_watched(wait, cancellable, [&](GCancellable* watched) {
    stored = secret_password_store_sync(
        password_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(), watched,
        &error, "server", account.server.c_str(), "user", account.user.c_str(), nullptr);
  });
  // The limit can pass just as the call succeeds; a password that was stored counts as stored.
  if (gave_up && !stored) return Error{kKeyringNoAnswer};
  if (!stored) {
    return Error{error != nullptr ? error->message : "the Secret Service refused the password"};
  }
  return ok_status();
}

std::optional<Secret> lookup(const SyncAccount& account, GCancellable* cancellable,
                             const KeyringWait& wait) {
  g_autoptr(GError) error = nullptr;
  char* found = nullptr;
  run_watched(wait, cancellable, [&](GCancellable* watched) {
    found =
        secret_password_lookup_sync(password_schema(), watched, &error, "server",
                                    account.server.c_str(), "user", account.user.c_str(), nullptr);
  });
  // A failure, a cancelled wait and no stored password all look the same to the caller; `error` is
  // only freed.
  if (found == nullptr) return std::nullopt;
  Secret password(found, std::strlen(found));
  secret_password_free(found);  // wipes it
  return password;
}

Status clear(const SyncAccount& account, GCancellable* cancellable) {
  g_autoptr(GError) error = nullptr;
  secret_password_clear_sync(password_schema(), cancellable, &error, "server",
                             account.server.c_str(), "user", account.user.c_str(), nullptr);
  // The call also returns FALSE when nothing matched, so only `error` tells a failure.
  if (error != nullptr) return Error{error->message};
  return ok_status();
}

}  // namespace secret_store

}  // namespace lumaro
