// What the CalDAV client does with the hrefs an answer names: the members it hands on are later
// read, written and removed with the account's password, so they must lie on the account's
// own server.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "fake_dav_server.h"
#include "sync/caldav.h"

namespace lumaro {
namespace {

using testing::answer;
using testing::FakeServer;
using testing::Seen;

std::string calendar_member(const std::string& href) {
  return "<d:response><d:href>" + href +
         "</d:href><d:propstat><d:prop><d:getetag>\"e\"</d:getetag><c:calendar-data>"
         "BEGIN:VCALENDAR\nEND:VCALENDAR\n</c:calendar-data></d:prop><d:status>HTTP/1.1 200 "
         "OK</d:status></d:propstat></d:response>";
}

std::string caldav_multistatus(const std::string& inside) {
  return "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" "
         "xmlns:c=\"urn:ietf:params:xml:ns:caldav\">" +
         inside + "<d:sync-token>t1</d:sync-token></d:multistatus>";
}

// A member named on another origin would be written to there with the password later: the
// answer is refused instead, by every call that lists members.
TEST(DavClient, MembersOnAnotherOriginAreRefused) {
  struct Case {
    const char* name;
    std::string (*href)(int port);  // the member's href, for the server's port
    bool refused;
  };
  const Case cases[] = {
      {"a path", [](int) { return std::string("/cal/a.ics"); }, false},
      {"the same origin spelt out",
       [](int port) { return "http://127.0.0.1:" + std::to_string(port) + "/cal/a.ics"; }, false},
      {"another name for this machine",
       [](int port) { return "http://localhost:" + std::to_string(port) + "/cal/a.ics"; }, true},
      {"another port",
       [](int port) { return "http://127.0.0.1:" + std::to_string(port + 1) + "/cal/a.ics"; },
       true},
      {"another host", [](int) { return std::string("https://other.example/cal/a.ics"); }, true},
  };
  for (const Case& c : cases) {
    std::atomic<int> port{0};
    FakeServer server([&c, &port](SoupServerMessage* msg, const Seen&) {
      answer(msg, 207, "application/xml", caldav_multistatus(calendar_member(c.href(port.load()))));
    });
    port = server.port();
    ASSERT_NE(port.load(), 0) << c.name;
    const std::string list = "http://127.0.0.1:" + std::to_string(port.load()) + "/cal/";
    DavClient client("alice", "secret");

    auto changes = client.sync_collection(list, "");
    auto listed = client.list_etags(list);
    auto fetched = client.fetch(list, {list + "a.ics"});
    if (c.refused) {
      for (const DavError* e :
           {changes ? nullptr : &changes.error(), listed ? nullptr : &listed.error(),
            fetched ? nullptr : &fetched.error()}) {
        ASSERT_NE(e, nullptr) << c.name << ": a call took the member";
        EXPECT_EQ(e->kind, DavErrorKind::kProtocol) << c.name;
        EXPECT_NE(e->message.find("另一台主机"), std::string::npos) << c.name << ": " << e->message;
      }
    } else {
      ASSERT_TRUE(changes && listed && fetched) << c.name;
      ASSERT_EQ(changes->changed.size(), 1u) << c.name;
      EXPECT_EQ(changes->changed[0].href, list + "a.ics") << c.name;
      ASSERT_EQ(listed->members.size(), 1u) << c.name;
      EXPECT_EQ(listed->members[0].href, list + "a.ics") << c.name;
      ASSERT_EQ(fetched->size(), 1u) << c.name;
      EXPECT_EQ((*fetched)[0].href, list + "a.ics") << c.name;
    }
  }
}

// A list the home names on another origin would get the password once chosen: discovery
// leaves it out and offers the lists on the account's own server.
TEST(DavClient, DiscoveryLeavesOutListsOnAnotherOrigin) {
  std::atomic<int> port{0};
  FakeServer server([&port](SoupServerMessage* msg, const Seen&) {
    const std::string calendar =
        "<d:propstat><d:prop><d:resourcetype><d:collection/><c:calendar/></d:resourcetype>"
        "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>";
    answer(
        msg, 207, "application/xml",
        caldav_multistatus(
            "<d:response><d:href>/</d:href><d:propstat><d:prop><c:calendar-home-set><d:href>/home/"
            "</d:href></c:calendar-home-set></d:prop><d:status>HTTP/1.1 200 OK</d:status>"
            "</d:propstat></d:response>"
            "<d:response><d:href>/home/mine/</d:href>" +
            calendar +
            "</d:response><d:response><d:href>http://localhost:" + std::to_string(port.load()) +
            "/home/elsewhere/</d:href>" + calendar + "</d:response>"));
  });
  port = server.port();
  ASSERT_NE(port.load(), 0);
  const std::string root = "http://127.0.0.1:" + std::to_string(port.load()) + "/";
  DavClient client("alice", "secret");
  auto found = client.discover(root);
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(found->home, root + "home/");
  ASSERT_EQ(found->lists.size(), 1u) << found->lists.back().url;
  EXPECT_EQ(found->lists[0].url, root + "home/mine/");
}

}  // namespace
}  // namespace lumaro
