// Reading multistatus answers: hrefs, statuses, the properties the client asks for, the sync
// token; and refusing what cannot be read, without ever loading or expanding an entity.
#include "sync/dav_xml.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "test_support.h"

namespace lumaro {
namespace {

// Hrefs in the answers are resolved against this address. Its last slash puts a.ics at /cal/a.ics.
const std::string kBase = "https://dav.example.com/cal/";
const std::string kHost = "https://dav.example.com";

// The prefixes d and c are declared here on the root, so the fragments built below can use them
// freely. A row that needs another namespace has to declare it inside its own fragment.
std::string multistatus(const std::string& inside) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<d:multistatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">" +
         inside + "</d:multistatus>";
}

// The status is given without its version: "404 Not Found" becomes the line HTTP/1.1 404 Not
// Found. It covers only the properties of this one propstat.
std::string propstat(const std::string& props, const std::string& status = "200 OK") {
  return "<d:propstat><d:prop>" + props + "</d:prop><d:status>HTTP/1.1 " + status +
         "</d:status></d:propstat>";
}

// A response for `href` with its propstats (or a status of its own) as given.
std::string response(const std::string& href, const std::string& inside) {
  // Both arguments are pasted in as they stand, without escaping, so a row must pass text that is
  // already valid XML.
  return "<d:response><d:href>" + href + "</d:href>" + inside + "</d:response>";
}

// No quotes are added, because they are part of an etag's value: a row passes "a1" with its
// quotes, or a1 to test a server that leaves them out.
std::string etag(const std::string& value) { return "<d:getetag>" + value + "</d:getetag>"; }

// Placed directly in a response, this is the status of the whole resource and is read into
// DavResponse::status. A status inside a propstat goes to propstat_statuses instead.
std::string status(const std::string& line) { return "<d:status>HTTP/1.1 " + line + "</d:status>"; }

// One line per response, naming only what was found, so that a failing row shows the whole
// reading.
std::string describe(const Multistatus& ms) {
  std::string out;
  // A token that is present but empty still prints its line, which keeps it apart from an answer
  // with no token at all.
  if (ms.sync_token) out += "token=" + *ms.sync_token + "\n";
  for (const DavResponse& r : ms.responses) {
    out += r.href;
    // Zero means that the response carried no status of its own.
    if (r.status != 0) out += " status=" + std::to_string(r.status);
    // The status of each propstat is listed in document order, including those whose properties
    // were not taken.
    for (const int s : r.propstat_statuses) out += " propstat=" + std::to_string(s);
    const DavProps& p = r.props;
    if (p.calendar) out += " calendar";
    if (p.collection) out += " collection";
    // An empty name prints nothing, so a missing name and an empty one look alike here, as they do
    // for the etag. The component set and the calendar data are optional values and are printed
    // even when empty.
    if (!p.displayname.empty()) out += " name=" + p.displayname;
    if (p.components) {
      out += " comps=";
      for (size_t i = 0; i < p.components->size(); ++i) {
        // The comma goes before each name but the first, so VEVENT and VTODO come out as
        // VEVENT,VTODO.
        out += (i > 0 ? "," : "") + (*p.components)[i];
      }
    }
    for (const std::string& h : p.principals) out += " principal=" + h;
    for (const std::string& h : p.homes) out += " home=" + h;
    if (!p.etag.empty()) out += " etag=" + p.etag;
    if (p.calendar_data) out += " data=[" + *p.calendar_data + "]";
    out += "\n";
  }
  return out;
}

// Each row compares the whole reading, not one field, so a property picked up by mistake fails the
// row just as a missing one does.
TEST(DavXml, ReadsMultistatusAnswers) {
  struct Case {
    const char* name;
    std::string inside;    // the multistatus's content
    std::string expected;  // describe() of the reading
  };
  const std::string a = kBase + "a.ics";
  // Two propstats with status 200 and the etags "a1" and "a2" list both statuses but keep only
  // "a1". A propstat with 404 adds its status and none of its properties. One response with two
  // hrefs becomes two entries, each with the shared 404. In the calendar data, &#13; is a
  // character reference, so that CR survives the XML rule that turns CR LF into LF, and the text
  // keeps its CR LF line ends.
  const Case cases[] = {
      {"relative href", response("a.ics", propstat(etag("\"a1\""))),
       a + " propstat=200 etag=\"a1\"\n"},
      {"path href", response("/cal/a.ics", propstat(etag("\"a1\""))),
       a + " propstat=200 etag=\"a1\"\n"},
      {"absolute href", response(a, propstat(etag("\"a1\""))), a + " propstat=200 etag=\"a1\"\n"},
      {"href on another host", response("https://other.example/a.ics", propstat(etag("\"a1\""))),
       "https://other.example/a.ics propstat=200 etag=\"a1\"\n"},
      {"href with spaces around", response("\n  /cal/a.ics\n", propstat(etag("\"a1\""))),
       a + " propstat=200 etag=\"a1\"\n"},
      {"escaped space in href", response("/cal/b%20two.ics", propstat(etag("\"b\""))),
       kBase + "b%20two.ics propstat=200 etag=\"b\"\n"},
      {"needless escape in href", response("/cal/a%2Dx.ics", propstat(etag("\"a\""))),
       kBase + "a-x.ics propstat=200 etag=\"a\"\n"},
      {"non-ASCII href", response("/cal/今天.ics", propstat(etag("\"t\""))),
       kBase + "%E4%BB%8A%E5%A4%A9.ics propstat=200 etag=\"t\"\n"},
      {"etag without quotes", response("a.ics", propstat(etag("a1"))),
       a + " propstat=200 etag=a1\n"},
      {"weak etag", response("a.ics", propstat(etag("W/\"a1\""))),
       a + " propstat=200 etag=W/\"a1\"\n"},
      {"etag laid out on lines", response("a.ics", propstat(etag("\n    \"a1\"\n  "))),
       a + " propstat=200 etag=\"a1\"\n"},
      {"missing propstat", response("a.ics", ""), a + "\n"},
      {"404 member", response("a.ics", status("404 Not Found")), a + " status=404\n"},
      {"507 on the request URI",
       response("/cal/a.ics", propstat(etag("\"a1\""))) +
           response("/cal/", status("507 Insufficient Storage")) +
           "<d:sync-token>http://example.com/sync/2</d:sync-token>",
       "token=http://example.com/sync/2\n" + a + " propstat=200 etag=\"a1\"\n" + kBase +
           " status=507\n"},
      {"sync-token laid out on lines", "<d:sync-token>\n  t1\n</d:sync-token>", "token=t1\n"},
      {"empty sync-token", "<d:sync-token/>", "token=\n"},
      {"a property the server did not find",
       response("a.ics", propstat(etag("\"a1\""), "404 Not Found")), a + " propstat=404\n"},
      {"found and missing propstats",
       response("a.ics", propstat("<d:displayname/>", "404 Not Found") + propstat(etag("\"a1\""))),
       a + " propstat=404 propstat=200 etag=\"a1\"\n"},
      {"the first 2xx propstat wins",
       response("a.ics", propstat(etag("\"a1\"")) + propstat(etag("\"a2\""))),
       a + " propstat=200 propstat=200 etag=\"a1\"\n"},
      {"several hrefs with one status",
       "<d:response><d:href>a.ics</d:href><d:href>b.ics</d:href>" + status("404 Not Found") +
           "</d:response>",
       a + " status=404\n" + kBase + "b.ics status=404\n"},
      {"empty href left out", response("", propstat(etag("\"a1\""))), ""},
      {"href that is no address left out", response("mailto:alice@example.com", ""), ""},
      {"calendar-data",
       response("a.ics", propstat(etag("\"a1\"") +
                                  "<c:calendar-data>BEGIN:VCALENDAR&#13;\nSUMMARY:Milk &amp; "
                                  "eggs&#13;\nEND:VCALENDAR&#13;\n</c:calendar-data>")),
       a + " propstat=200 etag=\"a1\" data=[BEGIN:VCALENDAR\r\nSUMMARY:Milk & "
           "eggs\r\nEND:VCALENDAR\r\n]\n"},
      {"calendar-data in CDATA",
       response("a.ics", propstat("<c:calendar-data><![CDATA[SUMMARY:<b>&]]></c:calendar-data>")),
       a + " propstat=200 data=[SUMMARY:<b>&]\n"},
      {"empty calendar-data", response("a.ics", propstat("<c:calendar-data/>")),
       a + " propstat=200 data=[]\n"},
      {"calendar-data the server did not find",
       response("a.ics", propstat("<c:calendar-data/>", "404 Not Found")), a + " propstat=404\n"},
      {"XInclude is not followed",
       response("a.ics", propstat("<c:calendar-data><xi:include "
                                  "xmlns:xi=\"http://www.w3.org/2001/XInclude\" "
                                  "href=\"file:///etc/hostname\" parse=\"text\"/>"
                                  "</c:calendar-data>")),
       a + " propstat=200 data=[]\n"},
      {"a property in another namespace",
       response("a.ics", propstat("<x:getetag xmlns:x=\"urn:other\">\"x\"</x:getetag>")),
       a + " propstat=200\n"},
      {"a calendar for to-dos",
       response("/cal/work/",
                propstat("<d:resourcetype><d:collection/><c:calendar/></d:resourcetype>"
                         "<d:displayname> Work &amp; home </d:displayname>"
                         "<c:supported-calendar-component-set><c:comp name=\"VEVENT\"/>"
                         "<c:comp name=\"VTODO\"/></c:supported-calendar-component-set>")),
       kBase + "work/ propstat=200 calendar collection name=Work & home comps=VEVENT,VTODO\n"},
      {"a plain collection",
       response("/cal/sub/", propstat("<d:resourcetype><d:collection/></d:resourcetype>")),
       kBase + "sub/ propstat=200 collection\n"},
      {"an empty component set",
       response("/cal/x/", propstat("<c:supported-calendar-component-set/>")),
       kBase + "x/ propstat=200 comps=\n"},
      {"principal and homes",
       response("/", propstat("<d:current-user-principal><d:href>/principals/alice/</d:href>"
                              "</d:current-user-principal><c:calendar-home-set>"
                              "<d:href>/cal/alice/</d:href><d:href>https://other.example/h/"
                              "</d:href></c:calendar-home-set>")),
       kHost + "/ propstat=200 principal=" + kHost + "/principals/alice/ home=" + kHost +
           "/cal/alice/ home=https://other.example/h/\n"},
      {"the DAV namespace as the default one",
       "<response xmlns=\"DAV:\"><href>a.ics</href><propstat><prop><getetag>\"a1\"</getetag>"
       "</prop><status>HTTP/1.1 200 OK</status></propstat></response>",
       a + " propstat=200 etag=\"a1\"\n"},
      {"unknown elements between",
       "<x:extra xmlns:x=\"urn:other\">hi</x:extra>" +
           response("a.ics", "<x:more xmlns:x=\"urn:other\"/>" + propstat(etag("\"a1\""))),
       a + " propstat=200 etag=\"a1\"\n"},
  };
  for (const Case& c : cases) {
    auto ms = parse_multistatus(multistatus(c.inside), kBase);
    // The error text is read only when the check fails, which is the only time there is an error
    // to read.
    ASSERT_TRUE(ms) << c.name << ": " << ms.error();
    EXPECT_EQ(describe(*ms), c.expected) << c.name;
  }
}

TEST(DavXml, FindsTheResponseAboutTheRequestItself) {
  // The second response names the request's own address without the last slash, and find must
  // match it all the same.
  auto ms = parse_multistatus(multistatus(response("/cal/a.ics", status("200 OK")) +
                                          response("/cal", status("507 Insufficient Storage"))),
                              kBase);
  ASSERT_TRUE(ms) << ms.error();
  // The pointer leads into ms->responses, so it is good only as long as ms lives and its list is
  // unchanged.
  const DavResponse* self = ms->find(kBase);
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->href, kHost + "/cal") << "a collection spelt without its last slash";
  EXPECT_TRUE(self->has_status(507));
  EXPECT_FALSE(ms->responses[0].has_status(507));
  // With two responses and no match the result is null; the fallback tested next is for an answer
  // with a single response.
  EXPECT_EQ(ms->find(kHost + "/elsewhere/"), nullptr);

  // The href here differs from the address asked about, but an answer with just one response is
  // taken to be about the request, so find returns it anyway.
  auto one = parse_multistatus(multistatus(response("/principals/alice/", "")), kBase);
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(one->find(kBase), &one->responses.front()) << "the only response is about the request";

  // The same 507 arrives inside a propstat this time: has_status looks there as well as at the
  // response's own status.
  auto in_propstat = parse_multistatus(
      multistatus(response("/cal/", propstat("<d:displayname/>", "507 Insufficient Storage"))),
      kBase);
  ASSERT_TRUE(in_propstat) << in_propstat.error();
  EXPECT_TRUE(in_propstat->responses[0].has_status(507));
}

TEST(DavXml, RefusesWhatIsNoMultistatus) {
  struct Case {
    const char* name;
    std::string body;
  };
  // Well-formed XML is not enough: the root must be multistatus in the DAV: namespace, whatever
  // its prefix. The cut at 80 characters falls inside the root's start tag, since the XML
  // declaration and its line end take 39 of them. The multiplying entities grow from 10 characters
  // to 60 and then 360, so even a small expansion is refused.
  const Case cases[] = {
      {"empty", ""},
      {"cut short", multistatus(response("a.ics", "")).substr(0, 80)},
      {"not XML", "HTTP/1.1 207 Multi-Status"},
      {"a web page", "<html><body>Hello</body></html>"},
      {"another DAV element", "<d:error xmlns:d=\"DAV:\"><d:valid-sync-token/></d:error>"},
      {"multistatus in no namespace", "<multistatus><response/></multistatus>"},
      {"multistatus in another namespace", "<x:multistatus xmlns:x=\"urn:other\"/>"},
      {"an undeclared prefix", "<d:multistatus/>"},
      {"an undeclared entity", "<d:multistatus xmlns:d=\"DAV:\">&nbsp;</d:multistatus>"},
      {"an internal entity",
       "<!DOCTYPE d:multistatus [<!ENTITY x \"boom\">]>"
       "<d:multistatus xmlns:d=\"DAV:\"><d:sync-token>&x;</d:sync-token></d:multistatus>"},
      {"entities that multiply",
       "<!DOCTYPE d:multistatus [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">"
       "<!ENTITY c \"&b;&b;&b;&b;&b;&b;\">]><d:multistatus xmlns:d=\"DAV:\"><d:sync-token>&c;"
       "</d:sync-token></d:multistatus>"},
      {"an external DTD",
       "<!DOCTYPE d:multistatus SYSTEM \"http://192.0.2.1/dav.dtd\">"
       "<d:multistatus xmlns:d=\"DAV:\"/>"},
  };
  for (const Case& c : cases) {
    auto ms = parse_multistatus(c.body, kBase);
    // Dereferencing ms in the message is sound, because the message is built only when the check
    // fails, that is, when there is a reading to describe.
    EXPECT_FALSE(ms) << c.name << ": read as " << describe(*ms);
  }
}

// An answer that names a file of this machine as an entity is refused, and the file's text
// appears nowhere.
TEST(DavXml, NeverExpandsAnExternalEntity) {
  testing::TempDir dir;
  const std::string secret = dir.path() + "/secret.txt";
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // text is on disk before any parsing starts.
  std::ofstream(secret) << "the-secret-text";
  for (const std::string& body :
       {"<!DOCTYPE d:multistatus [<!ENTITY xxe SYSTEM \"file://" + secret + "\">]>" +
            multistatus(response("a.ics", propstat("<c:calendar-data>&xxe;</c:calendar-data>"))),
        "<!DOCTYPE d:multistatus [<!ENTITY % p SYSTEM \"file://" + secret + "\"> %p;]>" +
            multistatus("")}) {
    auto ms = parse_multistatus(body, kBase);
    EXPECT_FALSE(ms) << body;
    // This runs only after the check above has failed, and then tells whether the file's text got
    // into the reading too.
    if (ms) EXPECT_EQ(describe(*ms).find("the-secret-text"), std::string::npos);
  }
}

// A to-do with a large attachment is one long text node, longer than the parser takes by
// default (10 MB): it is read whole, and the entities of a DTD stay refused all the same.
TEST(DavXml, ReadsACalendarLargerThanTenMegabytes) {
  // Line ends as XML hands them on: a CR LF is read as LF.
  const std::string ics =
      "BEGIN:VCALENDAR\nATTACH:" + std::string(11 * 1024 * 1024, 'A') + "\nEND:VCALENDAR\n";
  // The attachment alone is 11 * 1024 * 1024 = 11534336 characters, which puts the single text
  // node over the default limit.
  auto ms = parse_multistatus(
      multistatus(response(
          "a.ics", propstat(etag("\"1\"") + "<c:calendar-data>" + ics + "</c:calendar-data>"))),
      kBase);
  ASSERT_TRUE(ms) << ms.error();
  ASSERT_EQ(ms->responses.size(), 1u);
  ASSERT_TRUE(ms->responses[0].props.calendar_data);
  // The size is compared first, so a shortened text is told apart from one that was altered.
  EXPECT_EQ(ms->responses[0].props.calendar_data->size(), ics.size());
  // The texts are compared inside EXPECT_TRUE so that a failure does not print megabytes of data.
  EXPECT_TRUE(*ms->responses[0].props.calendar_data == ics) << "the calendar data changed";

  // Each entity stands for eight of the one before: a0 is 64 characters, a1 is 512, and a12 would
  // be 64 * 8^12, or about 4.4 million million characters, from a document of less than a
  // kilobyte.
  std::string entities = "<!DOCTYPE d:multistatus [<!ENTITY a0 \"" + std::string(64, 'a') + "\">";
  for (int i = 1; i <= 12; ++i) {
    const std::string prev = "&a" + std::to_string(i - 1) + ";";
    std::string value;
    for (int k = 0; k < 8; ++k) value += prev;
    entities += "<!ENTITY a" + std::to_string(i) + " \"" + value + "\">";
  }
  entities += "]>";
  auto bomb = parse_multistatus(
      entities +
          "<d:multistatus xmlns:d=\"DAV:\"><d:sync-token>&a12;</d:sync-token></d:multistatus>",
      kBase);
  // Taking long text nodes must not open the way to such growth, so both are checked in the same
  // test.
  EXPECT_FALSE(bomb) << "an answer with a DTD was read";
}

TEST(DavXml, ReadsStatusLines) {
  struct Case {
    const char* name;
    const char* line;
    int status;
  };
  // Zero stands for a line that cannot be read. The code must have three digits, so 20 gives 0,
  // and it must follow a version, so a bare 200 gives 0 too. The reason phrase may be missing.
  const Case cases[] = {
      {"HTTP/1.1", "HTTP/1.1 200 OK", 200},
      {"HTTP/2 without a reason", "HTTP/2 207", 207},
      {"laid out on lines", "\n   HTTP/1.1 404 Not Found\n  ", 404},
      {"two digits", "HTTP/1.1 20 OK", 0},
      {"letters", "HTTP/1.1 abc", 0},
      {"no version", "200", 0},
      {"empty", "", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_status_line(c.line), c.status) << c.name;
}

TEST(DavXml, ACalendarTakesToDosWhenItSaysSoOrSaysNothing) {
  struct Case {
    const char* name;
    // An absent set and an empty one are different answers: with no set the server has stated no
    // limit, while an empty set names nothing that the calendar takes.
    std::optional<std::vector<std::string>> components;
    bool takes;
  };
  const Case cases[] = {
      {"no set", std::nullopt, true},
      {"an empty set", std::vector<std::string>{}, false},
      {"events only", std::vector<std::string>{"VEVENT"}, false},
      {"events and to-dos", std::vector<std::string>{"VEVENT", "VTODO"}, true},
      {"to-dos in lower case", std::vector<std::string>{"vtodo"}, true},
  };
  for (const Case& c : cases) {
    DavProps props;
    // Nothing else is filled in, so the answer rests on the component set alone.
    props.components = c.components;
    EXPECT_EQ(takes_todos(props), c.takes) << c.name;
  }
}

TEST(DavXml, EscapesTextForARequestBody) {
  struct Case {
    const char* name;
    std::string text;
    std::string escaped;
  };
  // XML 1.0 allows only tab, LF and CR among the characters below 0x20, so 0x01 and 0x1F are
  // dropped, while NUL and broken UTF-8 become U+FFFD. The literals are split because a hex escape
  // takes every hex digit that follows: written together, \x01b would be the single character
  // 0x1B. The NUL row gives its length of 3, as the string would otherwise end after c.
  const Case cases[] = {
      {"markup", "Work & <Home> \"a\" 'b'", "Work &amp; &lt;Home&gt; &quot;a&quot; &apos;b&apos;"},
      {"Chinese", "今天", "今天"},
      {"tab and line ends kept", "a\tb\r\nc", "a\tb\r\nc"},
      {"other control characters dropped",
       "a\x01"
       "b\x1f"
       "c",
       "abc"},
      {"NUL replaced", std::string("c\0d", 3),
       "c\xEF\xBF\xBD"
       "d"},
      {"invalid UTF-8 replaced",
       "a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
  };
  for (const Case& c : cases) EXPECT_EQ(xml_escape(c.text), c.escaped) << c.name;
}

}  // namespace
}  // namespace lumaro
