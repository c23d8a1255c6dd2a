// The CalDAV client's addresses: one spelling for each, hrefs read against the address that
// answered, and where a request and the account's password may go.
#include "sync/dav_address.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <optional>
#include <string>

namespace lumaro {
namespace {

// Results are compared as text. The quotes keep an empty string, shown as two quote marks, apart
// from a refusal, and a failing row prints either one readably.
std::string shown(const std::optional<std::string>& text) {
  return text ? "\"" + *text + "\"" : "(refused)";
}

// Spellings that mean the same are folded together, and those that differ in meaning are kept.
// Port 80 stays on an https address because it is the default for http only. In %2F only the
// letters are raised to capitals, since a bare slash would split one path segment into two.
TEST(DavAddress, EveryAddressHasOneSpelling) {
  struct Case {
    const char* name;
    const char* given;
    const char* canonical;  // nullptr: refused
  };
  // Dot segments are taken out after needless escapes are undone: /a/%2E%2E/c is first read as
  // /a/../c, and the two dots then remove a, which leaves /c. In /a/./b/../c/ the single dot
  // vanishes and the double one takes b with it, giving /a/c/. Each non-ASCII character is escaped
  // byte by byte from its UTF-8 form, so 今 becomes %E4%BB%8A.
  const Case cases[] = {
      {"host in capitals", "https://DAV.Example.COM/Cal/", "https://dav.example.com/Cal/"},
      {"scheme in capitals", "HTTPS://example.com/", "https://example.com/"},
      {"https default port", "https://example.com:443/a", "https://example.com/a"},
      {"http default port", "http://localhost:80/a", "http://localhost/a"},
      {"other port", "https://example.com:8443/a", "https://example.com:8443/a"},
      {"https on port 80", "https://example.com:80/a", "https://example.com:80/a"},
      {"no path", "https://example.com", "https://example.com/"},
      {"user and password", "https://alice:pw@example.com/d", "https://example.com/d"},
      {"fragment", "https://example.com/a#top", "https://example.com/a"},
      {"query", "https://example.com/a?x=1&y", "https://example.com/a?x=1&y"},
      {"unreserved escaped", "https://example.com/%7Ealice/%61b", "https://example.com/~alice/ab"},
      {"lower-case escape", "https://example.com/a%2fb", "https://example.com/a%2Fb"},
      {"escaped space", "https://example.com/b%20two.ics", "https://example.com/b%20two.ics"},
      {"sub-delims", "https://example.com/a@b:c;d=e", "https://example.com/a@b:c;d=e"},
      {"non-ASCII path", "https://example.com/今天/", "https://example.com/%E4%BB%8A%E5%A4%A9/"},
      {"dot segments", "https://example.com/a/./b/../c/", "https://example.com/a/c/"},
      {"escaped dot segments", "https://example.com/a/%2E%2E/c", "https://example.com/c"},
      {"IPv6 loopback", "http://[::1]:8080", "http://[::1]:8080/"},
      {"IPv6 in capitals", "https://[2001:DB8::1]/", "https://[2001:db8::1]/"},
      {"IPv6 with a zone", "https://[fe80::1%25eth0]/", "https://[fe80::1%25eth0]/"},
      {"international host", "https://bücher.example/", "https://xn--bcher-kva.example/"},
      {"empty", "", nullptr},
      {"no scheme", "example.com", nullptr},
      {"path only", "/dav/", nullptr},
      {"other scheme", "ftp://example.com/", nullptr},
      {"no host", "https:///x", nullptr},
      {"space in host", "https://exa mple.com/", nullptr},
      {"slash in host", "https://exa%2Fmple.com/", nullptr},
      {"bad escape", "https://example.com/%zz", nullptr},
      {"port out of range", "https://example.com:99999/", nullptr},
      {"port zero", "https://example.com:0/", nullptr},
  };
  for (const Case& c : cases) {
    const auto got = canonical_dav_url(c.given);
    // Refused rows end here, because the comparison below builds a string from canonical, which
    // must not be null.
    if (c.canonical == nullptr) {
      EXPECT_FALSE(got) << c.name << ": " << shown(got);
      continue;
    }
    EXPECT_EQ(shown(got), shown(std::string(c.canonical))) << c.name;
    // The canonical spelling reads back as itself.
    if (got) EXPECT_EQ(shown(canonical_dav_url(*got)), shown(got)) << c.name << ", read again";
  }
}

TEST(DavAddress, HrefsAreReadAgainstTheAddressThatAnswered) {
  // The last slash matters: a.ics is placed inside /dav/cal/. Without that slash the name would
  // replace cal and resolve to /dav/a.ics.
  const std::string base = "https://dav.example.com/dav/cal/";
  struct Case {
    const char* name;
    const char* href;
    const char* resolved;  // nullptr: no address
  };
  // The base has two segments, so the first two of the four parent steps in ../../../../x reach
  // the root and the others have no effect, which gives /x. An href on another host still
  // resolves: whether that address may be used is a separate question, put to may_request and
  // may_receive_password.
  const Case cases[] = {
      {"name", "a.ics", "https://dav.example.com/dav/cal/a.ics"},
      {"path", "/dav/cal/a.ics", "https://dav.example.com/dav/cal/a.ics"},
      {"absolute", "https://dav.example.com/dav/cal/a.ics",
       "https://dav.example.com/dav/cal/a.ics"},
      {"absolute, other spelling", "HTTPS://DAV.example.com:443/dav/cal/%61.ics",
       "https://dav.example.com/dav/cal/a.ics"},
      {"parent", "../other/", "https://dav.example.com/dav/other/"},
      {"dot", "./a.ics", "https://dav.example.com/dav/cal/a.ics"},
      {"above the root", "../../../../x", "https://dav.example.com/x"},
      {"escaped", "b%20two.ics", "https://dav.example.com/dav/cal/b%20two.ics"},
      {"needlessly escaped", "a%2Dx.ics", "https://dav.example.com/dav/cal/a-x.ics"},
      {"unescaped space", "b two.ics", "https://dav.example.com/dav/cal/b%20two.ics"},
      {"non-ASCII", "今天.ics", "https://dav.example.com/dav/cal/%E4%BB%8A%E5%A4%A9.ics"},
      {"query", "a.ics?x=1", "https://dav.example.com/dav/cal/a.ics?x=1"},
      {"empty", "", "https://dav.example.com/dav/cal/"},
      {"other host", "//other.example/x", "https://other.example/x"},
      {"other scheme", "mailto:alice@example.com", nullptr},
      {"broken", "http://[::1", nullptr},
  };
  for (const Case& c : cases) {
    const auto got = resolve_href(base, c.href);
    // Null is turned into nullopt before it reaches shown, so resolved and refused rows share one
    // comparison and no string is made from a null pointer.
    EXPECT_EQ(shown(got), c.resolved ? shown(std::string(c.resolved)) : shown(std::nullopt))
        << c.name;
  }
}

TEST(DavAddress, PlainHttpOnlyOnThisMachine) {
  struct Case {
    const char* name;
    const char* address;
    bool allowed;
  };
  const Case cases[] = {
      {"https anywhere", "https://example.com/", true},
      {"localhost", "http://localhost:5232/", true},
      {"localhost in capitals", "http://LocalHost/", true},
      {"localhost with the root dot", "http://localhost./", true},
      {"127.0.0.1", "http://127.0.0.1:5232/", true},
      {"elsewhere in 127/8", "http://127.1.2.3/", true},
      {"IPv6 loopback", "http://[::1]/", true},
      {"IPv6 loopback written out", "http://[0:0:0:0:0:0:0:1]/", true},
      {"a name", "http://example.com/", false},
      {"a name that starts like localhost", "http://localhost.example.com/", false},
      {"a name that starts like 127", "http://127.0.0.1.example.com/", false},
      {"LAN address", "http://192.168.1.2:5232/", false},
      {"IPv6 elsewhere", "http://[2001:db8::1]/", false},
      {"unspecified address", "http://0.0.0.0/", false},
  };
  for (const Case& c : cases) {
    const auto url = parse_dav_url(c.address);
    // A failed parse ends the whole test, since the next line dereferences url.
    ASSERT_TRUE(url) << c.name;
    EXPECT_EQ(allows_plain_http(*url), c.allowed) << c.name;
  }
}

// Two questions are asked of each target, and the one about the password is stricter: in these
// rows it is allowed only where the request is, and only when scheme, host and port all match.
TEST(DavAddress, RequestsAndThePasswordGoOnlyWhereAllowed) {
  struct Case {
    const char* name;
    const char* account;  // the address the call was given
    const char* to;       // as given, or after a redirect
    bool request;
    bool password;
  };
  const Case cases[] = {
      {"same origin", "https://dav.example.com/", "https://dav.example.com/cal/a.ics", true, true},
      {"same origin, other spelling", "https://dav.example.com/", "HTTPS://DAV.example.com:443/x",
       true, true},
      {"other host", "https://dav.example.com/", "https://other.example/x", true, false},
      {"subdomain", "https://example.com/", "https://dav.example.com/", true, false},
      {"other port", "https://dav.example.com/", "https://dav.example.com:8443/", true, false},
      {"https down to http", "https://localhost/", "http://localhost/", false, false},
      {"http up to https", "http://localhost:5232/", "https://localhost:5232/", true, false},
      {"loopback http", "http://127.0.0.1:5232/", "http://127.0.0.1:5232/alice/", true, true},
      {"another name for this machine", "http://127.0.0.1:5232/", "http://localhost:5232/", true,
       false},
      {"http off this machine", "http://localhost/", "http://192.0.2.1/", false, false},
  };
  for (const Case& c : cases) {
    const auto account = parse_dav_url(c.account);
    const auto to = parse_dav_url(c.to);
    ASSERT_TRUE(account && to) << c.name;
    // The origin comes from the account's address alone; the target is passed on as a full address
    // and measured against it.
    const DavOrigin origin = dav_origin(*account);
    EXPECT_EQ(may_request(origin, *to), c.request) << c.name;
    EXPECT_EQ(may_receive_password(origin, *to), c.password) << c.name;
  }
}

// The password check reads the address of the message libsoup sends: it must come to the same
// origin as the address the call was given.
TEST(DavAddress, TheAddressLibsoupSendsToHasTheSameOrigin) {
  struct Case {
    const char* name;
    const char* address;
  };
  const Case cases[] = {
      {"plain", "https://dav.example.com/cal/"},
      {"host in capitals", "https://DAV.Example.com/"},
      {"default port written", "https://dav.example.com:443/"},
      {"other port", "http://127.0.0.1:5232/alice/"},
      {"IPv6", "http://[::1]:5232/"},
      {"IPv6 with a zone", "https://[fe80::1%25eth0]:8443/"},
      {"international host", "https://bücher.example/"},
  };
  for (const Case& c : cases) {
    // libsoup gets the canonical text, not the row's spelling, so bücher.example reaches it as
    // xn--bcher-kva.example.
    const auto canonical = canonical_dav_url(c.address);
    ASSERT_TRUE(canonical) << c.name;
    const auto given = parse_dav_url(*canonical);
    ASSERT_TRUE(given) << c.name;
    // The message is built but never sent, so no server is needed. soup_message_new gives null for
    // an address it cannot parse, hence the check that follows.
    g_autoptr(SoupMessage) msg = soup_message_new("PROPFIND", canonical->c_str());
    ASSERT_NE(msg, nullptr) << c.name;
    // The URI belongs to the message, while its text is a new allocation that g_autofree releases
    // at the end of each row.
    g_autofree char* sent = g_uri_to_string(soup_message_get_uri(msg));
    const auto url = parse_dav_url(sent);
    ASSERT_TRUE(url) << c.name << ": " << sent;
    EXPECT_TRUE(may_receive_password(dav_origin(*given), *url)) << c.name << ": " << sent;
  }
}

TEST(DavAddress, NamesAndCollections) {
  EXPECT_EQ(last_segment("https://example.com/alice/%E4%BB%8A%E5%A4%A9/"), "今天");
  EXPECT_EQ(last_segment("https://example.com/alice/work%20%26%20home"), "work & home");
  // The lone byte FF is not valid UTF-8, so it is replaced by U+FFFD, whose bytes are EF BF BD,
  // and the name can be shown as text.
  EXPECT_EQ(last_segment("https://example.com/alice/%FF/"), "\xEF\xBF\xBD") << "made valid";
  // Only the last slash is overlooked. The cal2 row shows that a shared beginning is not enough to
  // match.
  EXPECT_TRUE(same_resource("https://example.com/cal/", "https://example.com/cal"));
  EXPECT_FALSE(same_resource("https://example.com/cal/", "https://example.com/cal2/"));
  EXPECT_TRUE(is_collection_href("https://example.com/cal/"));
  EXPECT_FALSE(is_collection_href("https://example.com/cal/a.ics"));
  // A slash is added only where there is none, so the call can be repeated without harm.
  EXPECT_EQ(with_slash("https://example.com/cal"), "https://example.com/cal/");
  EXPECT_EQ(with_slash("https://example.com/cal/"), "https://example.com/cal/");
}

}  // namespace
}  // namespace lumaro
