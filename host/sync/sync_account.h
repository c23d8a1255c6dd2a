// The sync account: its settings in a file of their own beside the plan (so that restoring the
// plan leaves the account as it is), and its password in the Secret Service.
#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>

#include "base/result.h"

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

// An error when no Secret Service answers (none on the bus and none it can start) or it
// refuses; the caller then keeps the password for the session only.
Status store(const SyncAccount& account, const std::string& password, GCancellable* cancellable);

// None when nothing is stored (or no service answers).
std::optional<std::string> lookup(const SyncAccount& account, GCancellable* cancellable);

// Removes what is stored; nothing stored is no error.
Status clear(const SyncAccount& account, GCancellable* cancellable);

}  // namespace secret_store

}  // namespace lumaro
