// The sync account: its settings in a file of their own beside the plan (so that restoring the
// plan leaves the account as it is), and its password in the Secret Service.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "base/secret.h"

namespace lumaro {

struct SyncAccount {
  std::string server;  // the address the user gave
  std::string user;
  std::string list;      // the task list's name
  std::string list_url;  // the task list's collection, absolute, ending in "/"

  bool operator==(const SyncAccount&) const = default;
};

// "sync.json" in the configuration directory `dir`.
std::string sync_account_path(const std::string& dir);

// The account in the file at `path`; none when there is no file. An error for a file that is
// not an account (it is left as it is).
Result<std::optional<SyncAccount>> read_sync_account(const std::string& path);

// Replaces the file at `path` with `account`, readable by the user alone (0600), atomically.
Status write_sync_account(const std::string& path, const SyncAccount& account);

// Removes the file; no file is no error.
Status remove_sync_account(const std::string& path);

// The account's password in the Secret Service (libsecret), under the schema
// "app.lumaro.desktop.Sync" with the attributes server and user. Each call blocks on the bus:
// call them off the main thread.
namespace secret_store {

// How long a store waits for the Secret Service before it gives up. A keyring that asks the
// user something (to unlock it, or to make a first keyring) answers only once its dialog on the
// screen is closed, if ever.
inline constexpr std::chrono::seconds kKeyringWait{60};
// A call not answered after this long is taken to wait for such a question.
inline constexpr std::chrono::milliseconds kKeyringQuestion{1500};

// The error of a store that kKeyringWait (or the wait's `limit`) ended.
inline constexpr const char* kKeyringNoAnswer = "密钥环没有回答";

// How a call waits for the Secret Service.
struct KeyringWait {
  // The call is cancelled after this long; zero waits for as long as it takes.
  std::chrono::milliseconds limit = kKeyringWait;
  std::chrono::milliseconds question = kKeyringQuestion;
  // Called with true once the call has gone unanswered for `question`, then with false when it
  // ends; from another thread. May be empty.
  std::function<void(bool waiting)> waiting;
};

// An error when no Secret Service answers (none on the bus and none it can start), it refuses,
// or `wait.limit` passes first (kKeyringNoAnswer, and nothing is stored); the caller then keeps
// the password for the session only.
Status store(const SyncAccount& account, const Secret& password, GCancellable* cancellable,
             const KeyringWait& wait = {});

// None when nothing is stored (or no service answers, or `wait.limit` passes first).
std::optional<Secret> lookup(const SyncAccount& account, GCancellable* cancellable,
                             const KeyringWait& wait = {});

// Removes what is stored; nothing stored is no error.
Status clear(const SyncAccount& account, GCancellable* cancellable);

}  // namespace secret_store

}  // namespace lumaro
