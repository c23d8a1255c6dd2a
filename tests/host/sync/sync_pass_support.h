// The sync pass tests' world: a task list held by a small fake CalDAV server, the to-dos
// other apps keep on it, and a fixture with a plan database in memory.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/sqlite.h"
#include "fake_dav_server.h"
#include "storage/icalendar.h"
#include "sync/caldav.h"
#include "sync/sync_engine.h"
#include "sync/sync_store.h"

namespace lumaro::testing {

inline constexpr int64_t kNow = 1765000000000;

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The text between `open` and `close` from `from` on; empty when there is none.
inline std::string between(const std::string& text, const std::string& open,
                           const std::string& close, size_t* from = nullptr) {
  const size_t start = text.find(open, from ? *from : 0);
  if (start == std::string::npos) return {};
  const size_t end = text.find(close, start + open.size());
  if (end == std::string::npos) return {};
  if (from) *from = end + close.size();
  return text.substr(start + open.size(), end - start - open.size());
}

inline std::string xml_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

// A task list at /cal/ with sync tokens ("t" and the list's version), ETags, conditional PUT and
// DELETE, sync-collection (in pages of page_size, the rest after a 507) and calendar-multiget.
class FakeList {
 public:
  // Which answers carry the members' entity tags. The list keeps them either way and checks an
  // If-Match it is sent against them.
  enum class Etags {
    kAll,
    kNotListed,  // none in sync-collection and multiget answers; GET and PUT send one
    kNone,       // none anywhere
  };

  // Answers a request instead of the list when it returns true; runs on the server's thread.
  using Intercept = std::function<bool(SoupServerMessage*, const Seen&)>;

  FakeList() : server_([this](SoupServerMessage* msg, const Seen& s) { handle(msg, s); }) {}

  std::string url() const { return local(server_.port()) + "/cal/"; }
  std::vector<Seen> seen() const { return server_.seen(); }

  // Another app's writes.
  void store(const std::string& name, const std::string& ics) {
    std::lock_guard lock(mutex_);
    store_locked("/cal/" + name, ics);
  }
  void remove(const std::string& name) {
    std::lock_guard lock(mutex_);
    members_.erase("/cal/" + name);
    removed_["/cal/" + name] = ++version_;
  }
  std::optional<std::string> ics(const std::string& name) const {
    std::lock_guard lock(mutex_);
    const auto it = members_.find("/cal/" + name);
    if (it == members_.end()) return std::nullopt;
    return it->second.ics;
  }
  size_t size() const {
    std::lock_guard lock(mutex_);
    return members_.size();
  }
  // Every token given so far is refused with `status` and DAV:valid-sync-token.
  void forget_tokens(int status) {
    std::lock_guard lock(mutex_);
    forgotten_before_ = version_ + 1;
    stale_status_ = status;
  }
  void set_page_size(size_t n) {
    std::lock_guard lock(mutex_);
    page_size_ = n;
  }
  void intercept(Intercept intercept) {
    std::lock_guard lock(mutex_);
    intercept_ = std::move(intercept);
  }
  void set_etags(Etags etags) {
    std::lock_guard lock(mutex_);
    etags_ = etags;
  }
  // The member's current entity tag (sent or not); empty when it is gone.
  std::string etag(const std::string& name) const {
    std::lock_guard lock(mutex_);
    const auto it = members_.find("/cal/" + name);
    return it == members_.end() ? std::string() : it->second.etag;
  }

  // The list as a server without sync-collection keeps it: the report is refused, and a
  // PROPFIND lists the members with their entity tags, only the first `listed` of them with a
  // 507 for the list itself when there are more. Takes the place of any intercept.
  void serve_without_sync_report(size_t listed = SIZE_MAX) {
    intercept([this, listed](SoupServerMessage* msg, const Seen& s) {
      if (s.method == "REPORT" && contains(s.body, "sync-collection")) {
        answer(msg, 403, "application/xml",
               "<d:error xmlns:d=\"DAV:\"><d:supported-report/></d:error>");
        return true;
      }
      if (s.method != "PROPFIND") return false;
      std::lock_guard lock(mutex_);
      const bool truncated = members_.size() > listed;
      std::string inside =
          truncated ? "<d:response><d:href>/cal/</d:href><d:status>HTTP/1.1 507 Insufficient "
                      "Storage</d:status></d:response>"
                    : "<d:response><d:href>/cal/</d:href><d:propstat><d:prop><d:resourcetype>"
                      "<d:collection/></d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK"
                      "</d:status></d:propstat></d:response>";
      size_t n = 0;
      for (const auto& [path, m] : members_) {
        if (n++ == listed) break;
        inside += member(path, m.etag);
      }
      answer(msg, 207, "application/xml", multistatus(inside));
      return true;
    });
  }
  // A calendar-multiget leaves out the member `name`; with `get_status`, a GET of it fails with
  // that status. Takes the place of any intercept.
  void leave_out_of_multiget(const std::string& name, std::optional<int> get_status) {
    intercept([this, path = "/cal/" + name, get_status](SoupServerMessage* msg, const Seen& s) {
      if (s.method == "GET" && s.path == path && get_status) {
        answer(msg, *get_status);
        return true;
      }
      if (s.method != "REPORT" || !contains(s.body, "calendar-multiget")) return false;
      Seen without = s;
      const std::string asked = "<D:href>" + path + "</D:href>";
      if (const size_t at = without.body.find(asked); at != std::string::npos) {
        without.body.erase(at, asked.size());
      }
      std::lock_guard lock(mutex_);
      multiget(msg, without);
      return true;
    });
  }

 private:
  struct Member {
    std::string ics;
    std::string etag;
    int64_t version = 0;
  };

  void store_locked(const std::string& path, const std::string& ics) {
    ++version_;
    members_[path] = Member{ics, "\"e" + std::to_string(version_) + "\"", version_};
    removed_.erase(path);
  }

  void handle(SoupServerMessage* msg, const Seen& s) {
    Intercept intercept;
    {
      std::lock_guard lock(mutex_);
      intercept = intercept_;
    }
    if (intercept && intercept(msg, s)) return;
    std::lock_guard lock(mutex_);
    if (s.method == "REPORT" && contains(s.body, "sync-collection")) return sync_collection(msg, s);
    if (s.method == "REPORT" && contains(s.body, "calendar-multiget")) return multiget(msg, s);
    const auto it = members_.find(s.path);
    const bool exists = it != members_.end();
    SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
    if (s.method == "GET") {
      if (!exists) return answer(msg, 404);
      if (etags_ != Etags::kNone)
        soup_message_headers_replace(out, "ETag", it->second.etag.c_str());
      return answer(msg, 200, "text/calendar", it->second.ics);
    }
    const bool matches = s.if_match.empty() || (exists && it->second.etag == s.if_match);
    if (s.method == "PUT") {
      if ((s.if_none_match == "*" && exists) || !matches) return answer(msg, 412);
      store_locked(s.path, s.body);
      if (etags_ != Etags::kNone) {
        soup_message_headers_replace(out, "ETag", members_[s.path].etag.c_str());
      }
      return answer(msg, exists ? 204 : 201);
    }
    if (s.method == "DELETE") {
      if (!exists) return answer(msg, 404);
      if (!matches) return answer(msg, 412);
      members_.erase(it);
      removed_[s.path] = ++version_;
      return answer(msg, 204);
    }
    answer(msg, 405);
  }

  void sync_collection(SoupServerMessage* msg, const Seen& s) {
    const std::string token = between(s.body, "<D:sync-token>", "</D:sync-token>");
    int64_t since = 0;
    if (!token.empty()) {
      since = std::stoll(token.substr(1));
      if (since < forgotten_before_) {
        return answer(msg, stale_status_, "application/xml",
                      "<d:error xmlns:d=\"DAV:\"><d:valid-sync-token/></d:error>");
      }
    }
    struct Change {
      int64_t version;
      std::string path;
      bool removed;
    };
    std::vector<Change> changes;
    for (const auto& [path, m] : members_) {
      if (m.version > since) changes.push_back({m.version, path, false});
    }
    if (!token.empty()) {
      for (const auto& [path, version] : removed_) {
        if (version > since) changes.push_back({version, path, true});
      }
    }
    std::sort(changes.begin(), changes.end(),
              [](const Change& a, const Change& b) { return a.version < b.version; });
    std::string inside;
    int64_t upto = version_;
    if (changes.size() > page_size_) {
      changes.resize(page_size_);
      upto = changes.back().version;
      inside +=
          "<d:response><d:href>/cal/</d:href><d:status>HTTP/1.1 507 Insufficient "
          "Storage</d:status></d:response>";
    }
    for (const Change& c : changes) {
      inside += c.removed ? gone(c.path) : listed(c.path);
    }
    answer(msg, 207, "application/xml",
           multistatus(inside + "<d:sync-token>t" + std::to_string(upto) + "</d:sync-token>"));
  }

  void multiget(SoupServerMessage* msg, const Seen& s) {
    std::string inside;
    size_t at = 0;
    for (std::string href; !(href = between(s.body, "<D:href>", "</D:href>", &at)).empty();) {
      const auto it = members_.find(href);
      if (it == members_.end()) {
        inside += gone(href);
        continue;
      }
      const std::string etag =
          etags_ == Etags::kAll ? "<d:getetag>" + it->second.etag + "</d:getetag>" : "";
      inside += "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>" + etag +
                "<c:calendar-data xmlns:c=\"urn:ietf:params:xml:ns:caldav\">" +
                xml_escape(it->second.ics) +
                "</c:calendar-data></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
                "</d:response>";
    }
    answer(msg, 207, "application/xml", multistatus(inside));
  }

  // A member in a listing: with its entity tag, or with getetag answered 404.
  std::string listed(const std::string& path) {
    if (etags_ == Etags::kAll) return member(path, members_[path].etag);
    return "<d:response><d:href>" + path +
           "</d:href><d:propstat><d:prop><d:getetag/></d:prop><d:status>HTTP/1.1 404 Not "
           "Found</d:status></d:propstat></d:response>";
  }

  mutable std::mutex mutex_;
  std::map<std::string, Member> members_;   // by path
  std::map<std::string, int64_t> removed_;  // path: the version that removed it
  int64_t version_ = 0;
  int64_t forgotten_before_ = 0;
  int stale_status_ = 403;
  size_t page_size_ = 1000;
  Etags etags_ = Etags::kAll;
  Intercept intercept_;
  FakeServer server_;  // last, so that it stops before the rest goes
};

// A to-do as this program writes it, for what another app keeps on the server.
inline std::string todo_text(const Task& task) {
  auto ics = write_vtodo(task_json(task), kNow);
  EXPECT_TRUE(ics) << (ics ? "" : ics.error());
  return ics ? *ics : std::string();
}

// `ics` as another app changes it: the task's fields become `after`.
inline std::string changed_text(const std::string& ics, const Task& before, const Task& after) {
  auto changed = update_vtodo(ics, task_json(before), task_json(after), kNow);
  EXPECT_TRUE(changed) << (changed ? "" : changed.error());
  return changed ? *changed : std::string();
}

inline Task planned(const std::string& id, const std::string& title) {
  return Task{id, title, 20800, false, 1764900000000, 1, 20800};
}

class SyncPass : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_sqlite(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(opened) << opened.error();
    db_ = std::move(opened).value();
    // As a set-up leaves it: the first pass compares everything.
    ASSERT_TRUE(mark_for_reconcile(db(), true));
  }
  sqlite3* db() { return db_.get(); }

  DavResult<PassReport> pass() {
    DavClient client("alice", "secret");
    return run_sync_pass(db(), client, list_.url(), kNow);
  }
  // A pass that must succeed.
  PassReport good_pass() {
    auto report = pass();
    EXPECT_TRUE(report) << (report ? "" : report.error().message);
    return report ? *report : PassReport{};
  }
  void run(const std::string& sql) {
    auto done = sql_exec(db(), sql);
    ASSERT_TRUE(done) << done.error() << " in " << sql;
  }
  void add(const Task& t) { ASSERT_TRUE(save_task(db(), t)); }
  std::optional<Task> task(const std::string& id) {
    auto loaded = load_task(db(), id);
    EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error());
    return loaded ? *loaded : std::nullopt;
  }
  std::vector<std::string> titles() {
    auto rows = sql_query(db(), "SELECT title FROM tasks ORDER BY title");
    EXPECT_TRUE(rows);
    std::vector<std::string> out;
    if (rows) {
      for (const SqlRow& row : *rows) out.push_back(sql_text(row[0]));
    }
    return out;
  }
  // The requests the server saw from index `from` on, as "METHOD path".
  std::vector<std::string> requests_since(size_t from) {
    std::vector<std::string> out;
    const auto seen = list_.seen();
    for (size_t i = from; i < seen.size(); ++i) out.push_back(seen[i].method + " " + seen[i].path);
    return out;
  }

  SqliteConnection db_;
  FakeList list_;
};

}  // namespace lumaro::testing
