// Reading a WebDAV multistatus answer (PROPFIND, sync-collection, calendar-multiget) into plain
// values with libxml2, and escaping text for the XML bodies the client sends.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace lumaro {

// The properties the client asks for, each as found in the first propstat with a 2xx status
// that holds it.
struct DavProps {
  bool calendar = false;    // DAV:resourcetype holds CALDAV:calendar
  bool collection = false;  // DAV:resourcetype holds DAV:collection
  std::string displayname;  // trimmed; empty when none
  // The comp names of CALDAV:supported-calendar-component-set; nullopt when the set was not
  // found, which means every kind.
  std::optional<std::vector<std::string>> components;
  std::vector<std::string> principals;       // DAV:current-user-principal hrefs, absolute
  std::vector<std::string> homes;            // CALDAV:calendar-home-set hrefs, absolute
  std::string etag;                          // DAV:getetag, trimmed, quotes as the server sent them
  std::optional<std::string> calendar_data;  // CALDAV:calendar-data, as sent
};

// One DAV:response of a multistatus, for one href.
struct DavResponse {
  std::string href;  // absolute, canonical
  int status = 0;    // the response's own status; 0 when it has propstats instead
  std::vector<int> propstat_statuses;
  DavProps props;

  // Whether the response, or one of its propstats, carries `wanted`.
  bool has_status(int wanted) const;
};

struct Multistatus {
  std::string url;  // the address that answered, which hrefs are read against
  std::vector<DavResponse> responses;
  std::optional<std::string> sync_token;  // DAV:sync-token, trimmed

  // The response about `self` (the request's own address); the only one when there is just
  // one; else null.
  const DavResponse* find(const std::string& self) const;
};

// Reads a DAV:multistatus, with hrefs resolved against `base` (absolute, canonical). Never
// loads anything from the network and never expands an entity: a document with a DTD is
// refused. An href that is no address is left out. The error says what is wrong, for logs and
// tests; the user is told only that the answer cannot be read.
Result<Multistatus> parse_multistatus(const std::string& body, const std::string& base);

// "HTTP/1.1 404 Not Found" -> 404; 0 when unreadable.
int parse_status_line(std::string_view line);

// Whether a calendar takes to-dos: its set names VTODO, or it names no set at all.
bool takes_todos(const DavProps& props);

// Text for an XML body: escaped, valid UTF-8, without the control characters XML 1.0 forbids.
std::string xml_escape(std::string_view text);

}  // namespace lumaro
