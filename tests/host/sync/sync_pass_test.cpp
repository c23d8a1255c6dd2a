// One sync pass against a task list held by a small fake CalDAV server: the 412 path, a stale
// sync token, a truncated listing, and a local database that fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "sync_pass_support.h"

namespace lumaro {
namespace {

using namespace lumaro::testing;

// Another app changes a to-do between this pass's pull and its PUT: the PUT fails with 412, the
// server's version is merged in, and the merge goes up with the new entity tag. A change to
// different fields merges; two different titles keep the local one as a conflict copy, which
// goes up with the next pass.
TEST_F(SyncPass, APreconditionFailureIsMergedAndSentAgain) {
  const Task milk = planned("milk", "买牛奶");
  const Task mail = planned("mail", "寄信");
  add(milk);
  add(mail);
  ASSERT_EQ(good_pass().uploaded, 2);
  ASSERT_EQ(list_.size(), 2u);

  run("UPDATE tasks SET completed = 1 WHERE id = 'milk'");
  run("UPDATE tasks SET title = '寄包裹' WHERE id = 'mail'");
  // The other app's changes land just before each task's first PUT.
  std::map<std::string, Task> theirs;
  theirs["/cal/milk.ics"] = milk;
  theirs["/cal/milk.ics"].title = "买豆浆";
  theirs["/cal/mail.ics"] = mail;
  theirs["/cal/mail.ics"].title = "寄明信片";
  list_.intercept([&](SoupServerMessage*, const Seen& s) {
    const auto it = theirs.find(s.path);
    if (s.method == "PUT" && it != theirs.end()) {
      const std::string name = s.path.substr(5);
      const Task before = name == "milk.ics" ? milk : mail;
      list_.store(name, changed_text(*list_.ics(name), before, it->second));
      theirs.erase(it);
    }
    return false;
  });
  const size_t before = list_.seen().size();
  const PassReport report = good_pass();
  EXPECT_EQ(report.conflicts, 1);
  EXPECT_EQ(report.uploaded, 1) << "the merged milk; mail's merge is the server's version";

  const auto sent = requests_since(before);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "PUT /cal/milk.ics"), 2);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "GET /cal/milk.ics"), 1);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "PUT /cal/mail.ics"), 1);

  // Milk: their title and this side's completion, on both sides.
  const auto merged = task("milk");
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->title, "买豆浆");
  EXPECT_TRUE(merged->completed);
  const std::string on_server = list_.ics("milk.ics").value_or("");
  EXPECT_TRUE(contains(on_server, "SUMMARY:买豆浆")) << on_server;
  EXPECT_TRUE(contains(on_server, "STATUS:COMPLETED")) << on_server;
  // Mail: their title stays; this side's is kept as a copy, queued.
  EXPECT_EQ(task("mail")->title, "寄明信片");
  EXPECT_EQ(titles(), (std::vector<std::string>{"买豆浆", "寄包裹（冲突副本）", "寄明信片"}));
  EXPECT_EQ(pending_changes(db()), 1);

  list_.intercept({});
  EXPECT_EQ(good_pass().uploaded, 1);
  EXPECT_EQ(pending_changes(db()), 0);
  EXPECT_EQ(list_.size(), 3u);
}

// A server that no longer knows the stored token (403 or 409 with DAV:valid-sync-token): the
// pass lists everything from no token and finds what changed, was added and was removed.
class SyncPassStaleToken : public SyncPass, public ::testing::WithParamInterface<int> {};

TEST_P(SyncPassStaleToken, IsFollowedByAFullListing) {
  list_.store("a.ics", todo_text(planned("a", "一")));
  list_.store("b.ics", todo_text(planned("b", "二")));
  good_pass();
  ASSERT_TRUE(task("a"));
  ASSERT_TRUE(task("b"));

  list_.remove("a.ics");
  list_.store("b.ics", changed_text(*list_.ics("b.ics"), planned("b", "二"), planned("b", "二改")));
  list_.store("c.ics", todo_text(planned("c", "三")));
  list_.forget_tokens(GetParam());
  const size_t before = list_.seen().size();
  const PassReport report = good_pass();
  EXPECT_EQ(report.applied, 3);
  EXPECT_FALSE(task("a")) << "removed on the server, unchanged here";
  ASSERT_TRUE(task("b"));
  EXPECT_EQ(task("b")->title, "二改");
  EXPECT_TRUE(task("c"));
  EXPECT_EQ(pending_changes(db()), 0);

  const auto seen = list_.seen();
  std::vector<std::string> tokens;
  for (size_t i = before; i < seen.size(); ++i) {
    if (contains(seen[i].body, "sync-collection")) {
      tokens.push_back(contains(seen[i].body, "<D:sync-token/>")
                           ? "none"
                           : between(seen[i].body, "<D:sync-token>", "</D:sync-token>"));
    }
  }
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_NE(tokens[0], "none") << "the stored token first";
  EXPECT_EQ(tokens[1], "none") << "then everything";
}

INSTANTIATE_TEST_SUITE_P(RefusedWith, SyncPassStaleToken, ::testing::Values(403, 409));

// A listing the server cuts short (507 for the collection) is followed up; the pass stores the
// final token, so that the next one asks only for what changed since.
TEST_F(SyncPass, ATruncatedListingIsFollowedUpToTheEnd) {
  list_.set_page_size(2);
  for (const char* id : {"p1", "p2", "p3", "p4", "p5"}) {
    list_.store(std::string(id) + ".ics", todo_text(planned(id, id)));
  }
  EXPECT_EQ(good_pass().applied, 5);
  EXPECT_EQ(titles(), (std::vector<std::string>{"p1", "p2", "p3", "p4", "p5"}));

  list_.store("p6.ics", todo_text(planned("p6", "p6")));
  const size_t before = list_.seen().size();
  EXPECT_EQ(good_pass().applied, 1);
  const auto seen = list_.seen();
  ASSERT_GT(seen.size(), before);
  EXPECT_TRUE(contains(seen[before].body, "<D:sync-token>t5</D:sync-token>")) << seen[before].body;
  for (size_t i = before; i < seen.size(); ++i) {
    if (contains(seen[i].body, "calendar-multiget")) {
      EXPECT_FALSE(contains(seen[i].body, "p1.ics")) << "only what changed is fetched";
    }
  }
  EXPECT_TRUE(task("p6"));
}

// The local database refuses a write: the pass says so with an error of its own kind, not as a
// server's failure, and keeps nothing half done: the next pass brings the change.
TEST_F(SyncPass, ALocalDatabaseErrorIsNoServerError) {
  list_.store("d.ics", todo_text(planned("d", "数据库")));
  run("CREATE TRIGGER refuse BEFORE INSERT ON tasks BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  auto failed = pass();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, DavErrorKind::kDatabase);
  EXPECT_TRUE(contains(failed.error().message, "本机数据库出错")) << failed.error().message;
  EXPECT_TRUE(contains(failed.error().message, "disk full")) << failed.error().message;
  EXPECT_FALSE(task("d"));

  run("DROP TRIGGER refuse");
  EXPECT_EQ(good_pass().applied, 1);
  EXPECT_TRUE(task("d"));
}

}  // namespace
}  // namespace lumaro
