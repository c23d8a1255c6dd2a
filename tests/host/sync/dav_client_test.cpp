// What the CalDAV client does with the hrefs an answer names: the members it hands on are later
// read, written and removed with the account's password, so they must lie on the account's
// own server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "fake_dav_server.h"
#include "sync/caldav.h"

namespace lumaro {
namespace {

using testing::answer;
using testing::answer_in_chunks;
using testing::FakeServer;
using testing::local;
using testing::Seen;

// Answers 401 with a Basic challenge.
void challenge(SoupServerMessage* msg) {
  soup_message_headers_replace(soup_server_message_get_response_headers(msg), "WWW-Authenticate",
                               "Basic realm=\"fake\"");
  answer(msg, 401, "text/plain", "who are you");
}

// The error of a call, or nullopt when it succeeded.
template <typename T>
std::optional<DavError> error_of(const DavResult<T>& result) {
  if (result) return std::nullopt;
  return result.error();
}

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

// An address that redirects to a calendar on another origin is not offered as the list: synced,
// it would get the password. The user is told the address to enter instead.
TEST(DavClient, DiscoveryOffersNoCalendarRedirectedToAnotherOrigin) {
  FakeServer elsewhere([](SoupServerMessage* msg, const Seen& s) {
    answer(msg, 207, "application/xml",
           caldav_multistatus("<d:response><d:href>" + s.path +
                              "</d:href><d:propstat><d:prop><d:resourcetype><d:collection/>"
                              "<c:calendar/></d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK"
                              "</d:status></d:propstat></d:response>"));
  });
  ASSERT_NE(elsewhere.port(), 0);
  const std::string other = local(elsewhere.port());
  FakeServer server([&other](SoupServerMessage* msg, const Seen&) {
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Location",
                                 (other + "/cal/").c_str());
    answer(msg, 301);
  });
  ASSERT_NE(server.port(), 0);
  DavClient client("alice", "secret");
  auto found = client.discover(local(server.port()) + "/cal/");
  ASSERT_FALSE(found) << "offered " << (found->lists.empty() ? "nothing" : found->lists[0].url);
  EXPECT_NE(found.error().message.find("127.0.0.1:" + std::to_string(elsewhere.port())),
            std::string::npos)
      << found.error().message;
}

// Once the account's server has the password, a list's or a member's request that it sends on
// to another origin is refused, naming that origin, and nothing is sent there: a task read from
// or written to a server the user did not choose is as wrong as a password sent there.
// Discovery alone follows such a redirect, without the password, to tell the user the address
// to enter. A redirect on the account's own server is still followed.
TEST(DavClient, RedirectsToAnotherOriginAreRefused) {
  FakeServer elsewhere([](SoupServerMessage* msg, const Seen&) { challenge(msg); });
  ASSERT_NE(elsewhere.port(), 0);
  const std::string other = local(elsewhere.port());
  std::atomic<int> redirect{301};
  FakeServer server([&](SoupServerMessage* msg, const Seen& s) {
    if (!s.authorization) return challenge(msg);
    SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
    if (s.path == "/moved.ics") {
      soup_message_headers_replace(out, "Location", "/here.ics");
      return answer(msg, 308);
    }
    if (s.path == "/here.ics") return answer(msg, 200, "text/calendar", "BEGIN:VCALENDAR\r\n");
    soup_message_headers_replace(out, "Location", (other + s.path).c_str());
    answer(msg, redirect.load());
  });
  ASSERT_NE(server.port(), 0);
  const std::string here = local(server.port());
  const std::string list = here + "/cal/";
  const std::string item = list + "a.ics";

  struct Case {
    const char* name;
    std::function<std::optional<DavError>(DavClient&)> call;
  };
  const Case cases[] = {
      {"sync a list", [&](DavClient& c) { return error_of(c.sync_collection(list, "")); }},
      {"list the members", [&](DavClient& c) { return error_of(c.list_etags(list)); }},
      {"fetch members", [&](DavClient& c) { return error_of(c.fetch(list, {item})); }},
      {"get a member", [&](DavClient& c) { return error_of(c.get(item)); }},
      {"put a member",
       [&](DavClient& c) { return error_of(c.put(item, "BEGIN:VCALENDAR\r\n", std::nullopt)); }},
      {"remove a member", [&](DavClient& c) { return error_of(c.remove(item, "\"1\"")); }},
      {"make a list", [&](DavClient& c) { return error_of(c.create_list(here + "/home/", "新")); }},
  };
  for (const int status : {301, 302, 307, 308}) {
    redirect = status;
    for (const Case& c : cases) {
      const std::string row = std::string(c.name) + ", " + std::to_string(status);
      DavClient client("alice", "secret");
      const auto failure = c.call(client);
      ASSERT_TRUE(failure) << row << ": the call took the redirect";
      EXPECT_EQ(failure->kind, DavErrorKind::kProtocol) << row << ": " << failure->message;
      EXPECT_EQ(failure->status, status) << row;
      EXPECT_NE(failure->message.find("127.0.0.1:" + std::to_string(elsewhere.port())),
                std::string::npos)
          << row << ": " << failure->message;
    }
  }
  for (const Seen& s : elsewhere.seen()) {
    ADD_FAILURE() << "sent elsewhere: " << s.method << " " << s.path
                  << (s.authorization ? " with the password" : "");
  }
  bool authorized = false;
  for (const Seen& s : server.seen()) authorized = authorized || s.authorization;
  EXPECT_TRUE(authorized) << "the account's server never had the password";

  DavClient client("alice", "secret");
  auto moved = client.get(here + "/moved.ics");
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_EQ(moved->ics, "BEGIN:VCALENDAR\r\n");

  auto found = client.discover(here + "/");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().kind, DavErrorKind::kAuth) << found.error().message;
  EXPECT_FALSE(elsewhere.seen().empty()) << "discovery did not follow the redirect";
  for (const Seen& s : elsewhere.seen()) {
    EXPECT_FALSE(s.authorization) << "the password went to " << s.method << " " << s.path;
  }
}

// An answer is read up to a cap and a request lasts no longer than its deadline, whatever the
// server does: each ends the call with its own error and hands on nothing of the answer.
TEST(DavClient, AnswersEndAtTheirCapAndRequestsAtTheirDeadline) {
  const std::string small = caldav_multistatus(calendar_member("/cal/a.ics"));
  const std::string big = caldav_multistatus(calendar_member("/cal/a.ics") + "<!--" +
                                             std::string(3 * 1024 * 1024, 'x') + "-->");
  struct Case {
    const char* name;
    std::function<void(SoupServerMessage*)> serve;
    std::optional<DavErrorKind> kind;  // nullopt: the call succeeds
    const char* says;
  };
  const Case cases[] = {
      {"a small answer in chunks",
       [&](SoupServerMessage* msg) { answer_in_chunks(msg, 207, "application/xml", small, 16); },
       std::nullopt, ""},
      {"an answer over the cap, in chunks",
       [&](SoupServerMessage* msg) {
         answer_in_chunks(msg, 207, "application/xml", big, 64 * 1024);
       },
       DavErrorKind::kProtocol, "太大"},
      {"an answer over the cap, its length given",
       [&](SoupServerMessage* msg) { answer(msg, 207, "application/xml", big); },
       DavErrorKind::kProtocol, "太大"},
      {"an answer that trickles past the deadline",
       [&](SoupServerMessage* msg) {
         answer_in_chunks(msg, 207, "application/xml", small, 4, 100);
       },
       DavErrorKind::kUnreachable, "秒内没有答完"},
      {"no answer at all", [](SoupServerMessage* msg) { soup_server_message_pause(msg); },
       DavErrorKind::kUnreachable, "秒内没有答完"},
  };
  for (const Case& c : cases) {
    // Only the first request is served the row's way: the client stays usable after it.
    std::atomic<int> requests{0};
    FakeServer server([&](SoupServerMessage* msg, const Seen&) {
      if (requests++ == 0) return c.serve(msg);
      answer(msg, 207, "application/xml", small);
    });
    ASSERT_NE(server.port(), 0) << c.name;
    DavClient client("alice", "secret");
    client.set_limits(DavLimits{std::chrono::milliseconds(2000), 1024 * 1024});
    auto changes = client.sync_collection(local(server.port()) + "/cal/", "");
    if (!c.kind) {
      ASSERT_TRUE(changes) << c.name << ": " << changes.error().message;
      EXPECT_EQ(changes->changed.size(), 1u) << c.name;
      continue;
    }
    if (changes) {
      ADD_FAILURE() << c.name << ": the call read the whole answer";
      continue;
    }
    EXPECT_EQ(changes.error().kind, *c.kind) << c.name << ": " << changes.error().message;
    EXPECT_NE(changes.error().message.find(c.says), std::string::npos)
        << c.name << ": " << changes.error().message;
    auto again = client.sync_collection(local(server.port()) + "/cal/", "");
    EXPECT_TRUE(again) << c.name << ", the next request: " << again.error().message;
  }
}

}  // namespace
}  // namespace lumaro
