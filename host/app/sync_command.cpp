/*
 * Carries out the sync commands, by asking the running instance over the session bus or, when
 * there is none, by doing the work in this process. run_sync_command reads a needed password
 * first, then tries call_running, and turns to standalone when there is no bus or nobody owns the
 * instance's name. The other half runs inside the instance: SyncBusObject exports an object whose
 * on_method_call passes requests to Sync and answers once Sync reports back. Both halves depend on
 * the same method names and signatures, so they must change together.
 */
#include "app/sync_command.h"

#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/single_instance.h"
#include "base/config_dir.h"

namespace lumaro {
namespace {

// A pass over a slow server can take a while; the running instance answers when it is done.
constexpr int kCallTimeoutMs = 10 * 60 * 1000;
constexpr size_t kMaxPasswordBytes = 4096;

// GDBus checks incoming arguments against this description before on_method_call sees them, so the
// format strings there and in call_running must match it.
constexpr const char* kIntrospection =
    "<node><interface name='app.lumaro.desktop.Sync'>"
    "<method name='Setup'><arg type='s' name='server' direction='in'/>"
    "<arg type='s' name='user' direction='in'/><arg type='s' name='password' direction='in'/>"
    "<arg type='s' name='list' direction='in'/><arg type='s' name='status' direction='out'/>"
    "</method>"
    "<method name='SyncNow'><arg type='s' name='status' direction='out'/></method>"
    "<method name='Stop'><arg type='s' name='status' direction='out'/></method>"
    "</interface></node>";

// call_running takes an error of this name as the instance's answer and shows its message; only
// the bus's errors for a name without an owner mean that no instance runs.
constexpr const char* kFailedError = "app.lumaro.desktop.Sync.Error.Failed";

// The first line of `in`, without its line end; on a terminal, asked for without echo. The
// line is read into room made up front, so that no copy is left behind in freed memory.
std::optional<Secret> read_password(FILE* in) {
  const int fd = fileno(in);
  struct termios saved {};
  // Without a terminal, or when its settings cannot be read, there is no prompt and no change of
  // echo: a pipe is simply read.
  const bool terminal = isatty(fd) && tcgetattr(fd, &saved) == 0;
  if (terminal) {
    std::fputs("密码：", stderr);
    std::fflush(stderr);
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH also drops what was typed before the prompt, so stray keys do not become part of
    // the password.
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  std::string line;
  // The loop stops once the line holds 4097 bytes, one over the limit, so the 4098 reserved are
  // not outgrown and the string does not move.
  line.reserve(kMaxPasswordBytes + 2);
  int c = 0;
  while ((c = std::fgetc(in)) != EOF && c != '\n' && line.size() <= kMaxPasswordBytes) {
    line += static_cast<char>(c);
  }
  // The user's Enter was not echoed either, so the line end is written by hand after the settings
  // are put back.
  if (terminal) {
    tcsetattr(fd, TCSAFLUSH, &saved);
    std::fputc('\n', stderr);
  }
  // A line from a CRLF file ends in '\r' here. With 4096 bytes of password it is 4097 long, and
  // within the limit again once this is removed.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  Secret password(std::move(line));
  // A line that is too long is refused, not cut, since a shortened password would be a different
  // one. An empty line and the end of input give nothing too.
  if (password.empty() || password.view().size() > kMaxPasswordBytes) return std::nullopt;
  return password;
}

// Says on standard error, once the Secret Service has kept the command waiting a moment, what
// it waits for. The wait for a store ends after kKeyringWait.
secret_store::KeyringWait keyring_wait(std::chrono::milliseconds limit) {
  secret_store::KeyringWait wait;
  wait.limit = limit;
  // `limit` is captured by value because the callback runs after this function has returned.
  wait.waiting = [limit](bool waiting) {
    if (!waiting) return;
    std::string note = "lumaro: 正在等待密钥环回答：它可能在屏幕上打开了对话框，要求解锁或新建密钥环";
    // A limit of zero leaves the time out of the note. Otherwise it is cut to whole seconds: 1500
    // ms reads as 1.
    if (limit.count() > 0) {
      note += "。最多等 " +
              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
              " 秒";
    }
    std::fprintf(stderr, "%s。\n", note.c_str());
    std::fflush(stderr);
  };
  return wait;
}

// Prints `note` on standard error once it has lived for `delay`: for a wait that would
// otherwise pass in silence.
class NoteIfSlow {
 public:
  NoteIfSlow(std::chrono::milliseconds delay, std::string note)
      : thread_([this, delay, note = std::move(note)] {
          std::unique_lock lock(mutex_);
          // True as soon as done_ is set, even if that happened before this wait began; false only
          // when the whole delay has passed, and then the note is due.
          if (ended_.wait_for(lock, delay, [this] { return done_; })) return;
          std::fprintf(stderr, "%s\n", note.c_str());
          std::fflush(stderr);
        }) {}
  NoteIfSlow(const NoteIfSlow&) = delete;
  NoteIfSlow& operator=(const NoteIfSlow&) = delete;
  // Setting done_ under the mutex keeps the wake-up from falling between the thread's test and its
  // sleep. The join keeps the members alive until the thread has ended, and a note already being
  // printed comes out before the caller goes on.
  ~NoteIfSlow() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    ended_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread thread_;  // last: it starts once the rest is made
};

int fail(const std::string& message) {
  std::fprintf(stderr, "lumaro: %s\n", message.c_str());
  return 1;
}

// A pass that failed: offline (the changes wait) or in error.
int fail_pass(bool offline, const std::string& why) {
  return fail((offline ? "服务器无法连接，改动留在本机，稍后再同步：" : "同步失败：") + why);
}

// What a pass left, as the user reads it.
int report_pass(const Json& status) {
  const std::string state = status.value("state", "");
  if (state == "synced") {
    std::puts("同步完成。");
    return 0;
  }
  // The reason may be missing or not a string, so both are tested before it is read.
  const auto error = status.find("error");
  return fail_pass(state == "offline", error != status.end() && error->is_string()
                                           ? error->get<std::string>()
                                           : "原因不明");
}

void report_setup(const std::string& list, const std::string& server, const std::string& user) {
  std::printf("已设置同步：任务列表“%s”（%s，用户 %s）。\n", list.c_str(), server.c_str(),
              user.c_str());
}

// --- Asking the running instance ----------------------------------------------------------

enum class Reach { kAnswered, kNoInstance };

// The default value means that nobody was reached. A failure reported by the instance is still
// kAnswered, with `status` empty and the text in `error`.
struct BusCall {
  Reach reach = Reach::kNoInstance;
  std::optional<Json> status;  // with kAnswered: the status, or none and `error`
  std::string error;
};

// Sends one method and blocks until the reply. `parameters` is null for a method without
// arguments; a floating variant is taken over by the call. NO_AUTO_START keeps the bus from
// starting a host just to answer.
BusCall call_running(GDBusConnection* bus, const char* method, GVariant* parameters) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, single_instance_bus_name().c_str(), kSyncObjectPath, kSyncInterface, method, parameters,
      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
  BusCall call;
  if (reply == nullptr) {
    g_autofree char* remote = g_dbus_error_get_remote_error(error);
    // Only these two errors show that the name has no owner, and only they let the caller do the
    // work itself. Any other, such as a timeout, counts as an answer, because an instance may have
    // begun the work already.
    if (remote != nullptr &&
        (std::strcmp(remote, "org.freedesktop.DBus.Error.ServiceUnknown") == 0 ||
         std::strcmp(remote, "org.freedesktop.DBus.Error.NameHasNoOwner") == 0)) {
      return call;
    }
    call.reach = Reach::kAnswered;
    // Removes the prefix GDBus puts before the message, with the error's name, so that the user
    // reads only the text.
    g_dbus_error_strip_remote_error(error);
    call.error = error->message;
    return call;
  }
  call.reach = Reach::kAnswered;
  const char* text = nullptr;
  g_variant_get(reply, "(&s)", &text);
  call.status = Json::parse(text, nullptr, false);
  return call;
}

// Null stands both for a missing address and for a failed connection. The connection is a private
// one that the caller must release.
GDBusConnection* connect_session_bus() {
  const auto address = session_bus_address();
  if (!address) return nullptr;
  return g_dbus_connection_new_for_address_sync(
      address->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

// --- Doing it here ------------------------------------------------------------------------

int standalone(const Command& command, const Secret& password) {
  auto dir = app_config_dir();
  if (!dir) return fail(dir.error());
  if (auto made = make_directories(*dir); !made) return fail(made.error());
  // Two levels: the outer result fails when the account cannot be read, while an empty optional
  // inside means that sync is not set up. Stopping is then a success with status 0, but --sync-now
  // fails with 1.
  auto account = read_sync_account(sync_account_path(*dir));
  if (!account) return fail(account.error());

  if (command.kind == Command::Kind::kSyncStop) {
    if (!*account) {
      std::puts("没有设置同步。");
      return 0;
    }
    if (auto stopped = stop_sync(*dir, **account); !stopped) return fail(stopped.error());
    std::puts("已停止同步。任务都留在本机。");
    return 0;
  }

  std::optional<Secret> stored;  // the password from the keyring, for --sync-now
  if (command.kind == Command::Kind::kSyncSetup) {
    SyncSetupRequest request{command.text, command.user, password.clone(),
                             std::nullopt, std::nullopt, std::nullopt};
    if (!command.list.empty()) request.list_name = command.list;
    // Without a running instance no session would keep the password: it must be stored.
    auto set_up =
        set_up_sync(*dir, request, false, nullptr, keyring_wait(secret_store::kKeyringWait));
    if (!set_up) return fail("设置同步失败：" + set_up.error());
    report_setup(set_up->account.list, set_up->account.server, set_up->account.user);
    // The pass below must use the account just set up, not the one read earlier, which may be
    // empty or different.
    account = std::optional<SyncAccount>{set_up->account};
  } else {
    if (!*account) return fail("还没有设置同步。先用 --sync-setup 设置。");
    stored =
        secret_store::lookup(**account, nullptr, keyring_wait(std::chrono::milliseconds::zero()));
    if (!stored) return fail("密钥环里找不到同步的密码。请用 --sync-stop 后重新设置。");
  }
  // After a setup `stored` is empty and the password just read is used; for --sync-now it is the
  // one from the keyring.
  auto report = run_sync_pass_in(*dir, **account, stored ? *stored : password, nullptr);
  if (!report) {
    return fail_pass(report.error().kind == DavErrorKind::kUnreachable, report.error().message);
  }
  // The text about conflicts is a temporary that lives until printf returns, so its c_str() can be
  // passed. With no conflicts an empty string takes its place.
  std::printf("同步完成：从服务器更新 %lld 项，上传 %lld 项%s。\n",
              static_cast<long long>(report->applied), static_cast<long long>(report->uploaded),
              report->conflicts > 0
                  ? ("，" + std::to_string(report->conflicts) + " 项冲突留下了副本").c_str()
                  : "");
  return 0;
}

// --- The running instance's side ----------------------------------------------------------

GDBusInterfaceInfo* interface_info() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return node->interfaces[0];
}

void on_method_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto& sync = *static_cast<Sync*>(data);
  // The invocation is answered once, when the work is done.
  auto done = [invocation](Result<Json> result) {
    // Either reply consumes the invocation, so a second run of `done` would use a released object,
    // and with no run the caller waits until its timeout.
    if (!result) {
      g_dbus_method_invocation_return_dbus_error(invocation, kFailedError, result.error().c_str());
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", result->dump().c_str()));
  };
  const std::string_view name = method;
  if (name == "Setup") {
    const char *server = nullptr, *user = nullptr, *password = nullptr, *list = nullptr;
    g_variant_get(parameters, "(&s&s&s&s)", &server, &user, &password, &list);
    SyncSetupRequest request{server,       user,         Secret(password, std::strlen(password)),
                             std::nullopt, std::nullopt, std::nullopt};
    // D-Bus has no null string: the caller sends an empty list name when none was given, and it
    // becomes an unset one again here.
    if (*list != '\0') request.list_name = list;
    sync.setup(std::move(request), done);
  } else if (name == "SyncNow") {
    sync.sync_now(done);
  } else if (name == "Stop") {
    sync.stop(done);
  } else {
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.DBus.Error.UnknownMethod", "unknown method");
  }
}

}  // namespace

int run_sync_command(const Command& command, FILE* password_in) {
  Secret password;
  // The password is read before the bus is tried because both ways need it, and without one the
  // command ends before anything is changed.
  if (command.kind == Command::Kind::kSyncSetup) {
    auto read = read_password(password_in);
    if (!read) return fail("没有读到密码：请在标准输入的第一行给出密码。");
    password = std::move(*read);
  }

  g_autoptr(GDBusConnection) bus = connect_session_bus();
  if (bus != nullptr) {
    using K = Command::Kind;
    BusCall call;
    if (command.kind == K::kSyncSetup) {
      // The instance may wait for the keyring (up to kKeyringWait) before it answers.
      NoteIfSlow note(2 * secret_store::kKeyringQuestion,
                      "lumaro: 正在等待运行中的 Lumaro 设置同步：它可能在等待密钥环回答（屏幕上"
                      "可能有密钥环的对话框），最多等 " +
                          std::to_string(secret_store::kKeyringWait.count()) + " 秒。");
      call = call_running(bus, "Setup",
                          g_variant_new("(ssss)", command.text.c_str(), command.user.c_str(),
                                        password.c_str(), command.list.c_str()));
      // When nobody owns the name neither branch is taken, and standalone sets up with the
      // password already read. The same happens if the name has lost its owner by the time SyncNow
      // is sent.
      if (call.reach == Reach::kAnswered && call.status) {
        const Json& status = *call.status;
        report_setup(status.value("list", ""), status.value("server", ""),
                     status.value("user", ""));
        if (status.value("passwordKept", "") == "session") {
          std::puts("没有可用的密钥环，密码只保存到退出 Lumaro 为止。");
        }
        // The first pass runs in the instance; waiting for one reports how it went.
        call = call_running(bus, "SyncNow", nullptr);
      } else if (call.reach == Reach::kAnswered) {
        return fail("设置同步失败：" + call.error);
      }
    } else {
      call = call_running(bus, command.kind == K::kSyncNow ? "SyncNow" : "Stop", nullptr);
    }
    // `call` now holds the answer to the last method sent: Stop for --sync-stop, SyncNow for the
    // other two.
    if (call.reach == Reach::kAnswered) {
      if (!call.status) return fail(call.error);
      if (command.kind == K::kSyncStop) {
        std::puts("已停止同步。任务都留在本机。");
        return 0;
      }
      return report_pass(*call.status);
    }
  }
  // Reached without a bus or without an owner of the name. `password` is empty here except for a
  // setup.
  return standalone(command, password);
}

SyncBusObject::~SyncBusObject() {
  // The id is 0 when nothing was exported, and connection_ is then not used.
  if (registration_ != 0) g_dbus_connection_unregister_object(connection_, registration_);
}

void SyncBusObject::export_on(GDBusConnection* connection, Sync& sync) {
  static const GDBusInterfaceVTable vtable = {on_method_call, nullptr, nullptr, {}};
  // No reference is taken to the connection or to `sync`, so both must live until the destructor
  // has unregistered the object.
  connection_ = connection;
  g_autoptr(GError) error = nullptr;
  registration_ = g_dbus_connection_register_object(connection, kSyncObjectPath, interface_info(),
                                                    &vtable, &sync, nullptr, &error);
  // A failure leaves the id at 0 and is only logged: the host runs on without offering these
  // commands.
  if (registration_ == 0) {
    g_warning("the sync commands cannot be offered on the bus: %s", error->message);
  }
}

}  // namespace lumaro
