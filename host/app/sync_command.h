// The sync commands of the command line (--sync-setup, --sync-now, --sync-stop). When an
// instance runs on the session bus, it does the work, so that its panel and its passes know;
// the command waits for its answer. Otherwise the command does it here, without a window.
#pragma once

#include <gio/gio.h>

#include <cstdio>
#include <string>

#include "app/command_line.h"
#include "sync/sync.h"

namespace lumaro {

inline constexpr const char* kSyncInterface = "app.lumaro.desktop.Sync";
inline constexpr const char* kSyncObjectPath = "/app/lumaro/desktop/Sync";

// Carries out `command` (REQUIRES: command.is_sync()) and answers the exit status: 0 done,
// 1 failed. Messages go to standard output, failures to standard error. The password of a
// set-up is the first line of `password_in`; on a terminal it is asked for without echo.
int run_sync_command(const Command& command, FILE* password_in);

// Offers the running instance's sync to later starts' commands, on `connection`, which owns
// the single-instance name. REQUIRES: main thread; `sync` outlives the connection's use
class SyncBusObject {
 public:
  SyncBusObject() = default;
  SyncBusObject(const SyncBusObject&) = delete;
  SyncBusObject& operator=(const SyncBusObject&) = delete;
  ~SyncBusObject();

  void export_on(GDBusConnection* connection, Sync& sync);

 private:
  GDBusConnection* connection_ = nullptr;
  guint registration_ = 0;
};

}  // namespace lumaro
