#include "sync/sync_account.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/identity.h"
#include "base/json.h"

namespace lumaro {
namespace {

constexpr gsize kMaxAccountBytes = 64 * 1024;

const SecretSchema* password_schema() {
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
    if (g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
      return std::optional<SyncAccount>{};
    }
    return Error{"无法读取同步设置 " + path + "：" + error->message};
  }
  const Json json =
      length <= kMaxAccountBytes ? Json::parse(std::string(text, length), nullptr, false) : Json();
  SyncAccount account{member(json, "server"), member(json, "user"), member(json, "list"),
                      member(json, "listUrl")};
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

Status store(const SyncAccount& account, const std::string& password, GCancellable* cancellable) {
  g_autoptr(GError) error = nullptr;
  const std::string label = "Lumaro 同步：" + account.user + " @ " + account.server;
  if (!secret_password_store_sync(password_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                  password.c_str(), cancellable, &error, "server",
                                  account.server.c_str(), "user", account.user.c_str(), nullptr)) {
    return Error{error != nullptr ? error->message : "the Secret Service refused the password"};
  }
  return ok_status();
}

std::optional<std::string> lookup(const SyncAccount& account, GCancellable* cancellable) {
  g_autoptr(GError) error = nullptr;
  char* found =
      secret_password_lookup_sync(password_schema(), cancellable, &error, "server",
                                  account.server.c_str(), "user", account.user.c_str(), nullptr);
  if (found == nullptr) return std::nullopt;
  std::string password(found);
  secret_password_free(found);
  return password;
}

Status clear(const SyncAccount& account, GCancellable* cancellable) {
  g_autoptr(GError) error = nullptr;
  secret_password_clear_sync(password_schema(), cancellable, &error, "server",
                             account.server.c_str(), "user", account.user.c_str(), nullptr);
  if (error != nullptr) return Error{error->message};
  return ok_status();
}

}  // namespace secret_store

}  // namespace lumaro
