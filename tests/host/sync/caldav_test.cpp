// The CalDAV client against a real Radicale 3 (Debian's package, run with Debian's python), and
// against small fake servers for the answers Radicale does not give.
#include "sync/caldav.h"

#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_dav_server.h"
#include "test_support.h"

namespace lumaro {
namespace {

using testing::answer;
using testing::FakeServer;
using testing::gone;
using testing::local;
using testing::member;
using testing::multistatus;
using testing::Seen;
using testing::TempDir;

// The same interpreter runs the import probe and the server itself, so a Radicale installed only
// for some other Python does not count as present.
constexpr const char* kPython = "/usr/bin/python3";

// Judges by exit status: a failed import makes Python exit non-zero. A Python that cannot be
// started at all gives false as well, so the caller sees one plain answer for both cases.
bool radicale_installed() {
  const char* argv[] = {kPython, "-c", "import radicale", nullptr};
  gint status = -1;
  if (!g_spawn_sync(
          nullptr, const_cast<char**>(argv), nullptr,
          static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
          nullptr, nullptr, nullptr, nullptr, &status, nullptr)) {
    return false;
  }
  return g_spawn_check_wait_status(status, nullptr);
}

// A TCP port on 127.0.0.1 that nothing listens on (at the moment of asking).
int free_port() {
  g_autoptr(GSocket) socket =
      g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
  g_autoptr(GInetAddress) loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  // Port 0 lets the kernel pick a free port; the number it chose is read back from the bound
  // socket below. A result of 0 means that some step failed, which SetUp checks for.
  g_autoptr(GSocketAddress) any = g_inet_socket_address_new(loopback, 0);
  if (socket == nullptr || !g_socket_bind(socket, any, FALSE, nullptr)) return 0;
  g_autoptr(GSocketAddress) bound = g_socket_get_local_address(socket, nullptr);
  const int port =
      bound != nullptr ? g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound)) : 0;
  // The probe socket has to be closed before the number is handed out, or the server started on
  // that port could not bind it.
  g_socket_close(socket, nullptr);
  return port;
}

// True as soon as a TCP connection is accepted; no HTTP is spoken. The one-second timeout keeps a
// single poll from hanging, and a refused connection simply gives false, so this can be called in
// a loop.
bool port_answers(int port) {
  g_autoptr(GSocketClient) client = g_socket_client_new();
  g_socket_client_set_timeout(client, 1);
  g_autoptr(GSocketConnection) connection = g_socket_client_connect_to_host(
      client, "127.0.0.1", static_cast<guint16>(port), nullptr, nullptr);
  return connection != nullptr;
}

// A file that cannot be opened gives an empty string and no error. That suits its use for the
// server log, which is only read to fill in a failure message.
std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces what the file held. The stream is flushed and closed when the function returns, so a
// process started afterwards reads the whole text.
void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
}

// Builds a calendar with a single VTODO, with the CRLF line ends iCalendar asks for. The uid and
// summary go in unescaped, so pass plain text without commas, semicolons or line breaks. The time
// stamp is fixed: equal arguments give equal bytes, and two versions of a task differ only in what
// the test changed.
std::string todo(const std::string& uid, const std::string& summary) {
  const std::string head =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Lumaro//Tests//EN\r\nBEGIN:VTODO\r\n";
  return head + "UID:" + uid + "\r\nDTSTAMP:20240101T000000Z\r\nSUMMARY:" + summary +
         "\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// One plain request, outside the client under test: for setting up what it should find.
int raw_request(const char* method, const std::string& url, const std::string& body,
                const char* user_password) {
  g_autoptr(SoupSession) session = soup_session_new();
  g_autoptr(SoupMessage) msg = soup_message_new(method, url.c_str());
  // HTTP Basic wants the base64 form of "user:password", which is why the argument is one string
  // holding both. The header goes out with the first request, without waiting for a 401.
  g_autofree char* basic =
      g_base64_encode(reinterpret_cast<const guchar*>(user_password), std::strlen(user_password));
  const std::string auth = std::string("Basic ") + basic;
  soup_message_headers_replace(soup_message_get_request_headers(msg), "Authorization",
                               auth.c_str());
  g_autoptr(GBytes) bytes = g_bytes_new(body.data(), body.size());
  // With an empty body neither a body nor a Content-Type is set.
  if (!body.empty()) soup_message_set_request_body_from_bytes(msg, "application/xml", bytes);
  // Only the status matters, so the reply's bytes are dropped. If no reply arrives the call
  // returns null and the status stays 0, which fails a comparison with an expected code such as
  // 201.
  if (GBytes* body = soup_session_send_and_read(session, msg, nullptr, nullptr)) {
    g_bytes_unref(body);
  }
  return static_cast<int>(soup_message_get_status(msg));
}

// --- Radicale ------------------------------------------------------------------------------

class CaldavRadicale : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so every test has its own server process, port, storage
  // folder and user file, and starts with no lists. A failed ASSERT here leaves SetUp early and
  // gtest skips the test body but still calls TearDown, which must therefore cope with a server
  // that was never started.
  void SetUp() override {
    ASSERT_TRUE(radicale_installed()) << "Radicale 3 is not installed for " << kPython
                                      << " (apt-get install radicale): the CalDAV tests need it";
    const std::string root = dir_.path();
    ASSERT_FALSE(root.empty());
    // One "user:password" line in htpasswd form, unhashed to match the "plain" encryption option
    // below. Alice is the only user, so any other name has to be refused.
    write_text(root + "/users", "alice:secret\n");
    write_text(root + "/config", "");  // nothing from /etc/radicale or ~/.config
    log_ = root + "/radicale.log";
    port_ = free_port();
    ASSERT_NE(port_, 0);
    // The argument array below holds bare pointers into this string and the next three, so they
    // must be named variables that live until the spawn; temporaries would leave the pointers
    // dangling.
    const std::string hosts = "127.0.0.1:" + std::to_string(port_);
    const std::string users = root + "/users";
    const std::string storage = root + "/storage";
    const std::string config = root + "/config";
    // clang-format off
    const char* argv[] = {kPython, "-m", "radicale",
                          "--config", config.c_str(),
                          "--server-hosts", hosts.c_str(),
                          "--auth-type", "htpasswd",
                          "--auth-htpasswd-filename", users.c_str(),
                          "--auth-htpasswd-encryption", "plain",
                          "--auth-delay", "0",
                          "--rights-type", "owner_only",
                          "--storage-filesystem-folder", storage.c_str(),
                          "--web-type", "none",
                          nullptr};
    // clang-format on
    g_autoptr(GSubprocessLauncher) launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
    // The child inherits the environment of the test process, where this variable could point
    // Radicale at a configuration of the machine.
    g_subprocess_launcher_unsetenv(launcher, "RADICALE_CONFIG");
    // Both output streams go to one log file, which the failure messages below print, so a server
    // that will not start explains itself in the test output.
    g_subprocess_launcher_set_stdout_file_path(launcher, log_.c_str());
    g_subprocess_launcher_set_stderr_file_path(launcher, log_.c_str());
    g_autoptr(GError) err = nullptr;
    server_ = g_subprocess_launcher_spawnv(launcher, argv, &err);
    ASSERT_NE(server_, nullptr) << "cannot start Radicale: " << err->message;
    // Monotonic time in microseconds, so a change of the wall clock can neither shorten nor
    // stretch the 20 seconds.
    const gint64 deadline = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
    // A spawned process is not yet a listening one. Each round first checks that the process still
    // lives, then the deadline, then sleeps 50 ms; a crash at startup is thus reported at once
    // with its log and does not use up the whole wait.
    while (!port_answers(port_)) {
      // GLib returns a null identifier once the process has exited.
      ASSERT_NE(g_subprocess_get_identifier(server_), nullptr) << "Radicale stopped:\n"
                                                               << read_text(log_);
      ASSERT_LT(g_get_monotonic_time(), deadline)
          << "Radicale does not answer on port " << port_ << ":\n"
          << read_text(log_);
      g_usleep(50 * 1000);
    }
  }

  // Asks the server to stop with SIGTERM, polls for up to 5 seconds, and kills it if it is still
  // there. This ends before the fixture's members are destroyed, so the process is gone before the
  // object that holds its folder.
  void TearDown() override {
    if (server_ == nullptr) return;
    g_subprocess_send_signal(server_, SIGTERM);
    const gint64 deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    while (g_subprocess_get_identifier(server_) != nullptr && g_get_monotonic_time() < deadline) {
      g_usleep(20 * 1000);
    }
    if (g_subprocess_get_identifier(server_) != nullptr) g_subprocess_force_exit(server_);
    // Waits for the exit in either case; after a forced exit the process may need a moment to end.
    g_subprocess_wait(server_, nullptr, nullptr);
    g_clear_object(&server_);
  }

  // Ends in a slash, so callers append paths without a leading one: base() + "alice/".
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  // A new list for to-dos in alice's home.
  DavList make_list(DavClient& client, const std::string& name) {
    // EXPECT is used here because ASSERT only works in functions that return void. After a failure
    // the caller gets a DavList with an empty url, and each caller asserts on that before going
    // on.
    auto found = client.discover(base());
    EXPECT_TRUE(found) << found.error().message;
    if (!found) return {};
    auto list = client.create_list(found->home, name);
    EXPECT_TRUE(list) << list.error().message;
    return list ? *list : DavList{};
  }

  TempDir dir_;
  std::string log_;
  int port_ = 0;
  // An owned reference, null until the spawn succeeds and again after TearDown.
  GSubprocess* server_ = nullptr;
};

TEST_F(CaldavRadicale, DiscoversTheHomeCreatesAListAndFindsItAgain) {
  DavClient client("alice", "secret");
  auto first = client.discover(base());
  ASSERT_TRUE(first) << first.error().message;
  // Discovery starts at the server root and has to find its way to the user's own collection.
  EXPECT_EQ(first->home, base() + "alice/");
  EXPECT_TRUE(first->lists.empty());

  // The name mixes characters that XML reserves with non-ASCII text. It must be escaped in the
  // request and decoded from later answers; a slip on either side would show in the comparisons of
  // the name below.
  auto made = client.create_list(first->home, "Work & <Home> \"今天\"");
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(made->name, "Work & <Home> \"今天\"");
  // rfind with position 0 can only match at the start, so this is a prefix test: the new list lies
  // under the home, whatever its last path segment is.
  EXPECT_EQ(made->url.rfind(first->home, 0), 0u) << made->url;
  EXPECT_EQ(made->url.back(), '/');

  // A calendar for events only is no list for to-dos.
  const std::string events = first->home + "events/";
  // Sent by hand because the component set has to name VEVENT alone. The 201 is asserted, since
  // the filter checks that follow would mean nothing if this calendar did not exist.
  ASSERT_EQ(raw_request("MKCALENDAR", events,
                        "<?xml version=\"1.0\"?><C:mkcalendar xmlns:D=\"DAV:\" "
                        "xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><D:set><D:prop>"
                        "<D:displayname>Events</D:displayname>"
                        "<C:supported-calendar-component-set><C:comp name=\"VEVENT\"/>"
                        "</C:supported-calendar-component-set></D:prop></D:set>"
                        "</C:mkcalendar>",
                        "alice:secret"),
            201);

  // The root and the home must lead to the same result. Two calendars exist by now, so a size of 1
  // shows that the one for events was left out.
  for (const std::string& from : {base(), first->home}) {
    SCOPED_TRACE(from);
    auto again = client.discover(from);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->home, first->home);
    ASSERT_EQ(again->lists.size(), 1u);
    EXPECT_EQ(again->lists[0].url, made->url);
    EXPECT_EQ(again->lists[0].name, "Work & <Home> \"今天\"");
  }

  // From the list's own address: that list alone, and no home.
  auto itself = client.discover(made->url);
  ASSERT_TRUE(itself) << itself.error().message;
  EXPECT_EQ(itself->home, "");
  ASSERT_EQ(itself->lists.size(), 1u);
  EXPECT_EQ(itself->lists[0].url, made->url);
  EXPECT_EQ(itself->lists[0].name, "Work & <Home> \"今天\"");

  // The address without its last slash is the same list.
  auto no_slash = client.discover(made->url.substr(0, made->url.size() - 1));
  ASSERT_TRUE(no_slash) << no_slash.error().message;
  ASSERT_EQ(no_slash->lists.size(), 1u);
  EXPECT_EQ(no_slash->lists[0].url, made->url);

  // Pointing at a calendar of the wrong kind is a success with nothing in it, not an error; a
  // caller has to check for an empty list of lists.
  auto only_events = client.discover(events);
  ASSERT_TRUE(only_events) << only_events.error().message;
  EXPECT_EQ(only_events->home, "");
  EXPECT_TRUE(only_events->lists.empty());
}

TEST_F(CaldavRadicale, WrongPasswordAndNoServer) {
  DavClient wrong("alice", "not-the-password");
  auto refused = wrong.discover(base());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, DavErrorKind::kAuth);
  EXPECT_EQ(refused.error().status, 401);
  // The message may not repeat the password that was tried.
  EXPECT_FALSE(contains(refused.error().message, "not-the-password"));

  // A user missing from the file gives the same kind of error as a wrong password.
  DavClient unknown("bob", "secret");
  auto nobody = unknown.discover(base());
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error().kind, DavErrorKind::kAuth);

  // Wrong password on a call other than discovery.
  auto put = wrong.put(base() + "alice/x/a.ics", todo("a", "A"), std::nullopt);
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().kind, DavErrorKind::kAuth);

  DavClient client("alice", "secret");
  // A port just found to be free, with nothing started on it, so the connection fails and the
  // error is about reaching the server, not about its answer.
  const int closed = free_port();
  auto unreachable = client.discover("http://127.0.0.1:" + std::to_string(closed) + "/");
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().kind, DavErrorKind::kUnreachable);
  // Only the start of the message, "cannot connect to the server:", is fixed here; the reason
  // after it may vary.
  EXPECT_EQ(unreachable.error().message.rfind("无法连接到服务器：", 0), 0u)
      << unreachable.error().message;
}

TEST_F(CaldavRadicale, PutHonoursItsConditions) {
  DavClient client("alice", "secret");
  const DavList list = make_list(client, "Tasks");
  ASSERT_FALSE(list.url.empty());
  const std::string href = list.url + "task-1.ics";

  // The third argument of put is the condition: nullopt means the member must not exist yet, and a
  // tag means the stored version must still carry that tag. The returned value is the new tag,
  // which the next conditional write needs.
  auto created = client.put(href, todo("task-1", "Buy milk"), std::nullopt);
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_FALSE(created->empty()) << "Radicale sends an ETag on PUT";

  // The same text is refused too: the condition asks whether the member exists, not whether its
  // content differs.
  auto twice = client.put(href, todo("task-1", "Buy milk"), std::nullopt);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().kind, DavErrorKind::kPrecondition);
  EXPECT_EQ(twice.error().status, 412);

  // The inner quotes belong to the ETag, so tags are passed and compared with them.
  auto stale = client.put(href, todo("task-1", "Buy oat milk"), std::string("\"stale\""));
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().kind, DavErrorKind::kPrecondition);

  auto changed = client.put(href, todo("task-1", "Buy oat milk"), *created);
  ASSERT_TRUE(changed) << changed.error().message;
  EXPECT_NE(*changed, *created);

  // This tag was right one step earlier. After the accepted change it is out of date, which is how
  // a client that missed that change is kept from overwriting it.
  auto old_tag = client.put(href, todo("task-1", "Buy soy milk"), *created);
  ASSERT_FALSE(old_tag);
  EXPECT_EQ(old_tag.error().kind, DavErrorKind::kPrecondition);

  auto got = client.get(href);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->href, href);
  // The tag and the text are those of the one accepted change, so the refused writes of "Buy soy
  // milk" and the others left no trace.
  EXPECT_EQ(got->etag, *changed);
  EXPECT_TRUE(contains(got->ics, "SUMMARY:Buy oat milk")) << got->ics;
}

TEST_F(CaldavRadicale, SyncCollectionListsChangesAndRemovals) {
  DavClient client("alice", "secret");
  const DavList list = make_list(client, "Tasks");
  ASSERT_FALSE(list.url.empty());
  const std::string a = list.url + "a.ics";
  const std::string b = list.url + "b%20two.ics";  // an href that needs escaping
  const std::string c = list.url + "c.ics";
  auto etag_a = client.put(a, todo("a", "A"), std::nullopt);
  auto etag_b = client.put(b, todo("b", "B"), std::nullopt);
  ASSERT_TRUE(etag_a && etag_b);

  // An empty token asks for the full state. The token that comes back marks this point, and
  // passing it to a later call yields only what happened since.
  auto all = client.sync_collection(list.url, "");
  ASSERT_TRUE(all) << all.error().message;
  EXPECT_FALSE(all->token.empty());
  EXPECT_TRUE(all->removed.empty());
  ASSERT_EQ(all->changed.size(), 2u);
  // The server may list members in any order, so a sorted copy is compared. By href, "a.ics" comes
  // before "b%20two.ics".
  std::vector<DavResource> sorted = all->changed;
  std::sort(sorted.begin(), sorted.end(),
            [](const DavResource& x, const DavResource& y) { return x.href < y.href; });
  EXPECT_EQ(sorted[0].href, a);
  EXPECT_EQ(sorted[0].etag, *etag_a);
  EXPECT_EQ(sorted[1].href, b);
  EXPECT_EQ(sorted[1].etag, *etag_b);

  auto etags = client.list_etags(list.url);
  ASSERT_TRUE(etags) << etags.error().message;
  // Two members, so the collection itself is not counted as one of them.
  EXPECT_EQ(etags->members.size(), 2u);
  EXPECT_TRUE(etags->complete);

  auto etag_c = client.put(c, todo("c", "C"), std::nullopt);
  ASSERT_TRUE(etag_c);
  auto after_put = client.sync_collection(list.url, all->token);
  ASSERT_TRUE(after_put) << after_put.error().message;
  // Measured from the first token, only c is new; a and b were already covered by it and must not
  // be repeated.
  ASSERT_EQ(after_put->changed.size(), 1u);
  EXPECT_EQ(after_put->changed[0].href, c);
  EXPECT_EQ(after_put->changed[0].etag, *etag_c);
  EXPECT_TRUE(after_put->removed.empty());
  EXPECT_NE(after_put->token, all->token);

  auto nothing = client.sync_collection(list.url, after_put->token);
  ASSERT_TRUE(nothing) << nothing.error().message;
  EXPECT_TRUE(nothing->changed.empty());
  EXPECT_TRUE(nothing->removed.empty());

  // Removes a after the point that the last token marks, so the next sync has to report it under
  // removed, as a bare href, and not under changed.
  ASSERT_TRUE(client.remove(a, *etag_a));
  auto after_remove = client.sync_collection(list.url, after_put->token);
  ASSERT_TRUE(after_remove) << after_remove.error().message;
  EXPECT_TRUE(after_remove->changed.empty());
  ASSERT_EQ(after_remove->removed.size(), 1u);
  EXPECT_EQ(after_remove->removed[0], a);

  // The server never issued this token. The separate error kind tells a caller that the list still
  // exists and that only the token is unusable, unlike the missing list below, which gives
  // kNotFound.
  auto made_up = client.sync_collection(list.url, "http://radicale.org/ns/sync/0123456789abcdef");
  ASSERT_FALSE(made_up);
  EXPECT_EQ(made_up.error().kind, DavErrorKind::kStaleToken);

  auto gone_list = client.sync_collection(base() + "alice/no-such-list/", "");
  ASSERT_FALSE(gone_list);
  EXPECT_EQ(gone_list.error().kind, DavErrorKind::kNotFound);
}

TEST_F(CaldavRadicale, FetchGetAndRemove) {
  DavClient client("alice", "secret");
  const DavList list = make_list(client, "Tasks");
  ASSERT_FALSE(list.url.empty());
  const std::string a = list.url + "a.ics";
  const std::string b = list.url + "b.ics";
  auto etag_a = client.put(a, todo("a", "Alpha"), std::nullopt);
  auto etag_b = client.put(b, todo("b", "Beta"), std::nullopt);
  ASSERT_TRUE(etag_a && etag_b);

  // Three hrefs are asked for and two results expected: a member that does not exist is left out
  // and does not fail the whole call. Callers have to match results by href, not by position.
  auto fetched = client.fetch(list.url, {a, b, list.url + "missing.ics"});
  ASSERT_TRUE(fetched) << fetched.error().message;
  ASSERT_EQ(fetched->size(), 2u);
  for (const DavFetched& f : *fetched) {
    if (f.href == a) {
      EXPECT_EQ(f.etag, *etag_a);
      EXPECT_TRUE(contains(f.ics, "SUMMARY:Alpha")) << f.ics;
    } else {
      EXPECT_EQ(f.href, b);
      EXPECT_EQ(f.etag, *etag_b);
      EXPECT_TRUE(contains(f.ics, "SUMMARY:Beta")) << f.ics;
    }
  }
  // An empty request is a success with an empty result.
  auto none = client.fetch(list.url, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // Removal is conditional like put: the tag must match the stored version, or nothing is deleted.
  auto stale = client.remove(a, "\"stale\"");
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().kind, DavErrorKind::kPrecondition);
  ASSERT_TRUE(client.get(a)) << "a failed remove leaves the member";

  auto removed = client.remove(a, *etag_a);
  ASSERT_TRUE(removed) << removed.error().message;
  auto gone = client.get(a);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, DavErrorKind::kNotFound);
  // A second removal reports kNotFound and not kPrecondition, although a tag is sent, so a caller
  // can tell "already gone" from "changed by someone else".
  auto again = client.remove(a, *etag_a);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, DavErrorKind::kNotFound);
}

// --- Addresses -----------------------------------------------------------------------------

TEST(CaldavAddress, ChecksAddressesBeforeAnythingIsSent) {
  // The result is the address in normal form, not just a yes or no. An empty path becomes "/".
  EXPECT_EQ(*check_dav_address("https://dav.example.com"), "https://dav.example.com/");
  // Surrounding blanks are trimmed, the host is put in lower case, and port 443 is dropped because
  // it is the default for https.
  EXPECT_EQ(*check_dav_address("  https://DAV.Example.com:443/dav/  "),
            "https://dav.example.com/dav/");
  // User and password are cut out of the address, the unusual port stays, and a path that is not
  // empty gets no slash added: "/d" remains "/d".
  EXPECT_EQ(*check_dav_address("https://alice:pw@example.com:8443/d"),
            "https://example.com:8443/d");
  EXPECT_EQ(*check_dav_address("http://localhost:5232"), "http://localhost:5232/");
  EXPECT_EQ(*check_dav_address("http://127.0.0.2/x"), "http://127.0.0.2/x");
  EXPECT_EQ(*check_dav_address("http://[::1]:8080"), "http://[::1]:8080/");

  // An address in a private network still counts as insecure, since the password would cross that
  // network in the clear.
  for (const char* insecure :
       {"http://example.com/", "http://192.168.1.2:5232/", "http://[2001:db8::1]/"}) {
    auto checked = check_dav_address(insecure);
    ASSERT_FALSE(checked) << insecure;
    EXPECT_EQ(checked.error().kind, DavErrorKind::kInsecure) << insecure;
  }
  // In turn: nothing at all, no scheme, a scheme that is not HTTP, no host, a blank in the host, a
  // broken percent escape, and a port above 65535.
  for (const char* bad :
       {"", "example.com", "ftp://example.com/", "https:///x", "https://exa mple.com/",
        "https://example.com/%zz", "https://example.com:99999/"}) {
    auto checked = check_dav_address(bad);
    ASSERT_FALSE(checked) << bad;
    EXPECT_EQ(checked.error().kind, DavErrorKind::kBadAddress) << bad;
  }

  // Refused before any connection: 192.0.2.1 (TEST-NET) would only time out.
  DavClient client("alice", "secret");
  // The elapsed time is the proof here: both calls together must take under a second, which a
  // connection attempt running into its timeout would not.
  const gint64 start = g_get_monotonic_time();
  auto insecure = client.discover("http://192.0.2.1/");
  ASSERT_FALSE(insecure);
  EXPECT_EQ(insecure.error().kind, DavErrorKind::kInsecure);
  auto put = client.put("http://192.0.2.1/a.ics", "", std::nullopt);
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().kind, DavErrorKind::kInsecure);
  EXPECT_LT(g_get_monotonic_time() - start, G_USEC_PER_SEC);

  g_autoptr(GCancellable) cancellable = g_cancellable_new();
  // Cancelled before the client is even built, so the call has to report kCancelled and not an
  // unreachable server.
  g_cancellable_cancel(cancellable);
  DavClient stopped("alice", "secret", cancellable);
  auto cancelled = stopped.discover("http://127.0.0.1:1/");
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, DavErrorKind::kCancelled);
}

// --- Fake servers --------------------------------------------------------------------------


TEST(CaldavFake, AWebPageIsNoCalDavServer) {
  // Answers every request with status 200 and HTML. A success code alone must not be taken for
  // CalDAV, and the user gets a message of its own for this case.
  FakeServer server([](SoupServerMessage* msg, const Seen&) {
    answer(msg, 200, "text/html", "<html><body>Hello</body></html>");
  });
  ASSERT_NE(server.port(), 0);
  DavClient client("alice", "secret");
  auto found = client.discover(local(server.port()) + "/");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().kind, DavErrorKind::kNotCalDav);
  EXPECT_EQ(found.error().message, "这个地址不是 CalDAV 服务器");
}

TEST(CaldavFake, ATruncatedSyncIsFollowedUpAndMerged) {
  // The handler needs the port for an absolute href, but the port is known only once the server
  // exists. So the handler captures this by reference and the value is set before the first
  // request; it is atomic because the handler may run on another thread.
  std::atomic<int> port{0};
  FakeServer server([&port](SoupServerMessage* msg, const Seen& s) {
    if (s.method != "REPORT") return answer(msg, 405);
    // Here and in the next branch are two ways for a server to say that it has no sync report: a
    // plain 501, and a 403 whose body names supported-report. Both must end up as kNoSyncReport.
    if (s.path == "/nosync/") return answer(msg, 501);
    if (s.path == "/forbidden/") {
      return answer(msg, 403, "application/xml",
                    "<d:error xmlns:d=\"DAV:\"><d:supported-report/></d:error>");
    }
    // The angle brackets make this match the token's text and nothing else in the body. The error
    // element, valid-sync-token, is what marks the token as the problem.
    if (contains(s.body, ">stale<")) {
      return answer(msg, 409, "application/xml",
                    "<d:error xmlns:d=\"DAV:\"><d:valid-sync-token/></d:error>");
    }
    if (contains(s.body, ">t1<")) {
      // The rest: a changed again (its href spelled differently), b new, c gone.
      return answer(msg, 207, "application/xml",
                    multistatus(member("/cal/a-x.ics", "\"a2\"") +
                                member(local(port) + "/cal/b.ics", "\"b1\"") + gone("c.ics") +
                                member("/cal/", "\"self\"") + "<d:sync-token>t2</d:sync-token>"));
    }
    // The first part, cut short: 507 for the collection itself.
    return answer(msg, 207, "application/xml",
                  multistatus(member("/cal/a%2Dx.ics", "\"a1\"") + member("/cal/c.ics", "\"c1\"") +
                              member("/cal/sub/", "\"sub\"") +
                              "<d:response><d:href>/cal/</d:href><d:status>HTTP/1.1 507 "
                              "Insufficient Storage</d:status></d:response>"
                              "<d:sync-token>t1</d:sync-token>"));
  });
  ASSERT_NE(server.port(), 0);
  port = server.port();
  const std::string list = local(port) + "/cal/";
  DavClient client("alice", "secret");

  // Traced: the first answer brings a-x with "a1" and c, plus token t1 and a 507 that says there
  // is more. The client asks again with t1 and learns that a-x is now "a2", b is new and c is
  // gone. Merged, that is a-x and b changed, c removed, and token t2. The subcollection and the
  // collection itself are dropped.
  auto changes = client.sync_collection(list, "");
  ASSERT_TRUE(changes) << changes.error().message;
  EXPECT_EQ(changes->token, "t2");
  ASSERT_EQ(changes->changed.size(), 2u);
  // "a%2Dx.ics" and "a-x.ics" name the same member, so both spellings must be reduced to one
  // before merging; otherwise a-x would appear twice.
  EXPECT_EQ(changes->changed[0].href, list + "a-x.ics");
  EXPECT_EQ(changes->changed[0].etag, "\"a2\"");
  EXPECT_EQ(changes->changed[1].href, list + "b.ics");
  EXPECT_EQ(changes->changed[1].etag, "\"b1\"");
  ASSERT_EQ(changes->removed.size(), 1u);
  // This one was reported by the bare name "c.ics" and has to be resolved against the list's
  // address. It was in the first part as changed, and the later removal wins.
  EXPECT_EQ(changes->removed[0], list + "c.ics");
  const auto requests = server.seen();
  // Exactly one follow-up. The first request carries an empty token element, the second the token
  // from the part that was cut short.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(contains(requests[0].body, "<D:sync-token/>")) << requests[0].body;
  EXPECT_TRUE(contains(requests[1].body, "<D:sync-token>t1</D:sync-token>")) << requests[1].body;

  auto stale = client.sync_collection(list, "stale");
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().kind, DavErrorKind::kStaleToken);
  auto no_report = client.sync_collection(local(port) + "/nosync/", "");
  ASSERT_FALSE(no_report);
  EXPECT_EQ(no_report.error().kind, DavErrorKind::kNoSyncReport);
  auto forbidden = client.sync_collection(local(port) + "/forbidden/", "");
  ASSERT_FALSE(forbidden);
  EXPECT_EQ(forbidden.error().kind, DavErrorKind::kNoSyncReport);
}

TEST(CaldavFake, ThePasswordStaysWithTheHostGiven) {
  std::atomic<int> port{0};
  FakeServer server([&port](SoupServerMessage* msg, const Seen& s) {
    SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
    if (s.path == "/insecure/") {
      soup_message_headers_replace(out, "Location", "http://192.0.2.1/dav/");
      return answer(msg, 301);
    }
    if (s.host.rfind("127.0.0.1", 0) == 0) {
      // Another name for this machine is another host.
      const std::string target = "http://localhost:" + std::to_string(port.load()) + "/dav/";
      soup_message_headers_replace(out, "Location", target.c_str());
      return answer(msg, 301);
    }
    // A Basic challenge invites the client to send its password, so the checks below show that it
    // holds back on a host it was not given.
    soup_message_headers_replace(out, "WWW-Authenticate", "Basic realm=\"fake\"");
    answer(msg, 401, "text/plain", "who are you");
  });
  ASSERT_NE(server.port(), 0);
  port = server.port();
  DavClient client("alice", "secret");

  auto found = client.discover(local(port) + "/");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().kind, DavErrorKind::kAuth);
  // Guards against an empty success: had the client not followed the redirect, no request would
  // carry credentials either and the loop would prove nothing.
  bool reached_localhost = false;
  for (const Seen& s : server.seen()) {
    EXPECT_FALSE(s.authorization) << s.method << " " << s.host << s.path;
    if (s.host.rfind("localhost", 0) == 0) reached_localhost = true;
  }
  EXPECT_TRUE(reached_localhost);

  // The redirect target is plain http on another machine, so the address rule applies to redirects
  // as well as to addresses typed in.
  auto insecure = client.get(local(port) + "/insecure/");
  ASSERT_FALSE(insecure);
  EXPECT_EQ(insecure.error().kind, DavErrorKind::kInsecure);
}

// Asks for a password the way `scheme` ("Basic" or "Digest") does, on every path.
FakeServer::Setup password_required(const char* scheme) {
  // Worked out here so that the returned function captures a bool and does not depend on the
  // caller's string later on.
  const bool digest = std::strcmp(scheme, "Digest") == 0;
  return [digest](SoupServer* server) {
    SoupAuthDomain* domain = nullptr;
    if (digest) {
      domain = soup_auth_domain_digest_new("realm", "fake", nullptr);
      soup_auth_domain_digest_set_auth_callback(
          domain,
          [](SoupAuthDomain* d, SoupServerMessage*, const char* user, gpointer) -> char* {
            // Null tells libsoup that the user is unknown, and the request is refused.
            if (std::strcmp(user, "alice") != 0) return nullptr;
            // Digest never transmits the password, so the callback returns the hash of user, realm
            // and password for libsoup to compare with. The string is allocated and libsoup frees
            // it.
            return soup_auth_domain_digest_encode_password(user, soup_auth_domain_get_realm(d),
                                                           "secret");
          },
          nullptr, nullptr);
    } else {
      domain = soup_auth_domain_basic_new("realm", "fake", nullptr);
      soup_auth_domain_basic_set_auth_callback(
          domain,
          [](SoupAuthDomain*, SoupServerMessage*, const char* user, const char* password,
             gpointer) -> gboolean {
            // With Basic the password arrives readable and is compared directly.
            return std::strcmp(user, "alice") == 0 && std::strcmp(password, "secret") == 0;
          },
          nullptr, nullptr);
    }
    soup_auth_domain_add_path(domain, "/");
    soup_server_add_auth_domain(server, domain);
    // The server holds its own reference after the call above, so the one from the constructor is
    // given back.
    g_object_unref(domain);
  };
}

// The first request of a client meets the challenge and is sent again with the credentials:
// with its body (libsoup 3.2 restarts a message without it), and only once when the password
// is wrong.
TEST(CaldavFake, BasicAndDigestSendTheBodyWithTheCredentials) {
  // A fresh server and client for each scheme, so that both start without any remembered
  // credentials.
  for (const char* scheme : {"Basic", "Digest"}) {
    SCOPED_TRACE(scheme);
    FakeServer server(
        [](SoupServerMessage* msg, const Seen& s) {
          if (s.method != "PUT") return answer(msg, 405);
          // A resend that lost its body gets 400, which makes the put below fail; this is how the
          // test notices it.
          if (!contains(s.body, "SUMMARY:Body")) return answer(msg, 400);
          soup_message_headers_replace(soup_server_message_get_response_headers(msg), "ETag",
                                       "\"e1\"");
          answer(msg, 201);
        },
        nullptr, password_required(scheme));
    ASSERT_NE(server.port(), 0);
    const std::string href = local(server.port()) + "/cal/a.ics";

    DavClient client("alice", "secret");
    auto put = client.put(href, todo("a", "Body"), std::nullopt);
    ASSERT_TRUE(put) << put.error().message;
    EXPECT_EQ(*put, "\"e1\"");
    auto second = client.put(href, todo("a", "Body"), std::string("\"e1\""));
    ASSERT_TRUE(second) << second.error().message;
    // Taken after both accepted writes, so the difference below counts the requests of the wrong
    // client only.
    const size_t before = server.seen().size();

    DavClient wrong("alice", "wrong");
    auto refused = wrong.put(href, todo("a", "Body"), std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, DavErrorKind::kAuth);
    EXPECT_EQ(refused.error().message, "用户名或密码不对");
    EXPECT_LE(server.seen().size() - before, 2u) << "one try without, one with the password";
  }
}

TEST(CaldavFake, AnUntrustedCertificateIsRefused) {
#ifdef __SANITIZE_ADDRESS__
  // glib-networking's TLS leaves thread pool threads with dynamic TLS that GCC 12's
  // LeakSanitizer cannot read on this glibc: the process crashes at exit ("Tracer caught
  // signal 11"). The plain unit tier runs this test.
  GTEST_SKIP() << "TLS under LeakSanitizer crashes at exit";
#endif
  g_autofree char* openssl = g_find_program_in_path("openssl");
  // Without the tool the test is skipped, not failed, unlike the Radicale tests, which fail when
  // their server is missing.
  if (openssl == nullptr) GTEST_SKIP() << "no openssl to make a certificate";
  TempDir dir;
  const std::string cert = dir.path() + "/cert.pem";
  const std::string key = dir.path() + "/key.pem";
  // A self-signed certificate for one day, so no authority known to the system vouches for it. The
  // -nodes option leaves the key without a passphrase, which lets GLib load it without asking.
  const char* argv[] = {openssl,  "req",     "-x509",     "-newkey",       "rsa:2048",
                        "-nodes", "-keyout", key.c_str(), "-out",          cert.c_str(),
                        "-days",  "1",       "-subj",     "/CN=127.0.0.1", nullptr};
  gint status = -1;
  ASSERT_TRUE(g_spawn_sync(
      nullptr, const_cast<char**>(argv), nullptr,
      static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
      nullptr, nullptr, nullptr, &status, nullptr));
  ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr));
  g_autoptr(GError) err = nullptr;
  g_autoptr(GTlsCertificate) certificate =
      g_tls_certificate_new_from_files(cert.c_str(), key.c_str(), &err);
  ASSERT_NE(certificate, nullptr) << err->message;

  // The handler would answer 207 to any request that got through, so the refusal has to come from
  // the certificate check.
  FakeServer server([](SoupServerMessage* msg, const Seen&) { answer(msg, 207); }, certificate);
  ASSERT_NE(server.port(), 0);
  DavClient client("alice", "secret");
  auto found = client.discover("https://127.0.0.1:" + std::to_string(server.port()) + "/");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().kind, DavErrorKind::kCertificate) << found.error().message;
  EXPECT_TRUE(contains(found.error().message, "服务器的证书不受信任")) << found.error().message;
  // Whatever requests the server recorded, none may carry credentials; an empty record passes as
  // well, since a failed handshake lets no request through.
  for (const Seen& s : server.seen()) EXPECT_FALSE(s.authorization);
}

}  // namespace
}  // namespace lumaro
