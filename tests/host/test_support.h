// Helpers for the host's unit tests: calling a bridge operation the way the page does, and
// scoped environment variables and temporary directories.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/bridge.h"

namespace lumaro::testing {

// Sends `cmd` with `args`, runs the main context until the answer arrives (10 s at most), so
// that answers posted back from worker threads arrive.
inline Answer call(const Bridge& bridge, const std::string& cmd, const Json& args) {
  std::optional<Answer> answer;
  bridge.handle_message(Json{{"cmd", cmd}, {"args", args}}.dump(),
                        Reply([&answer](Answer a) { answer = std::move(a); }));
  const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (!answer && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, FALSE);
  if (!answer) return Answer{false, nullptr, "test: no answer within 10 s", {}};
  // Results that arrive as JSON text are read back, as the page does.
  if (answer->ok && !answer->json_text.empty()) answer->value = Json::parse(answer->json_text);
  return *answer;
}

// Sends `cmd` with `args` without waiting; its answer lands in `answers` at the call's place.
inline void send_call(const Bridge& bridge, std::vector<std::optional<Answer>>& answers,
                      const std::string& cmd, const Json& args) {
  answers.emplace_back();
  bridge.handle_message(Json{{"cmd", cmd}, {"args", args}}.dump(),
                        Reply([&answers, i = answers.size() - 1](Answer a) { answers[i] = std::move(a); }));
}

// Runs the main context until every call sent with send_call has its answer (20 s at most).
inline bool wait_for_answers(const std::vector<std::optional<Answer>>& answers) {
  const gint64 deadline = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
  auto all_done = [&answers] {
    for (const auto& a : answers) if (!a) return false;
    return true;
  };
  while (!all_done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, FALSE);
  return all_done();
}

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = g_getenv(name)) old_ = old;
    if (value) g_setenv(name, value, TRUE); else g_unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) g_setenv(name_, old_->c_str(), TRUE); else g_unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Sets the process's local time zone (TZ) for the life of the object, then restores it. "UTC-13"
// is thirteen hours ahead of UTC, so that a local morning lies on the day before in UTC.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) : env_(std::in_place, "TZ", tz) { tzset(); }
  ~ScopedTimeZone() {
    env_.reset();
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<ScopedEnv> env_;
};

// A fresh temporary directory, removed with its contents afterwards.
class TempDir {
 public:
  TempDir() {
    g_autofree char* made = g_dir_make_tmp("lumaro-test-XXXXXX", nullptr);
    path_ = made != nullptr ? made : "";
  }
  ~TempDir() {
    const std::string cmd = "rm -rf '" + path_ + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << path_;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A statement as page/src/store.js writes it: the JavaScript string literals joined with +,
// from the one that starts with `opening`; "" when there is none. REQUIRES: LUMARO_SOURCE_DIR
inline std::string page_sql(const std::string& opening) {
  std::ifstream in(std::string(LUMARO_SOURCE_DIR) + "/page/src/store.js");
  std::stringstream text;
  text << in.rdbuf();
  const std::string js = text.str();
  size_t at = js.find("'" + opening);
  if (at == std::string::npos) return {};
  std::string sql;
  for (;;) {
    const size_t end = js.find('\'', at + 1);
    if (end == std::string::npos) return {};
    sql += js.substr(at + 1, end - at - 1);
    at = js.find_first_not_of(" \t\r\n", end + 1);
    if (at == std::string::npos || js[at] != '+') break;
    at = js.find_first_not_of(" \t\r\n", at + 1);
    if (at == std::string::npos || js[at] != '\'') return {};
  }
  return sql;
}

}  // namespace lumaro::testing
