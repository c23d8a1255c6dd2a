// A CalDAV (RFC 4791) client for one account: finding the account's task lists, making one,
// and reading and writing the to-dos of one list, over libsoup 3 (addresses in dav_address.h,
// the answers' XML in dav_xml.h). Every call blocks, so the client lives on a worker thread;
// one client is used by one thread at a time.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "base/secret.h"

namespace lumaro {

// What went wrong, by what the caller does about it.
enum class DavErrorKind {
  kBadAddress,    // not an http(s) address
  kInsecure,      // plain http to a host that is not a loopback address
  kUnreachable,   // no answer: name not found, refused, reset, timed out (offline; try later)
  kCertificate,   // the server's TLS certificate is not trusted by the system store
  kAuth,          // 401: wrong user name or password
  kNotCalDav,     // the address answers, but is no CalDAV server or calendar collection
  kPrecondition,  // 412: If-Match / If-None-Match failed, someone else changed it
  kNotFound,      // 404 or 410
  kStaleToken,    // sync-collection refused the token (DAV:valid-sync-token)
  kNoSyncReport,  // the collection does not offer sync-collection; compare ETags instead
  kServer,        // any other status
  kProtocol,      // an answer that cannot be read (bad XML, missing parts)
  kCancelled,     // the cancellable was triggered
  kDatabase,      // the local database failed; nothing is wrong with the server
};

struct DavError {
  DavErrorKind kind;
  int status = 0;       // the HTTP status when there was one
  std::string message;  // for the user, in the interface's language; never holds the password
};

template <typename T>
class [[nodiscard]] DavResult : public Expected<T, DavError> {
 public:
  using Expected<T, DavError>::Expected;

  // REQUIRES: !ok()
  const DavError& error() const { return this->failure(); }
};

// A calendar collection that holds to-dos.
struct DavList {
  std::string url;   // absolute, ends in "/"
  std::string name;  // DAV:displayname, else the last path segment, unescaped
};

struct DavDiscovery {
  // The calendar home (absolute URL); empty when the address given was itself a collection.
  std::string home;
  // The collections whose supported-calendar-component-set includes VTODO (or that name no
  // set, which means every kind), in the server's order.
  std::vector<DavList> lists;
};

// A member of a collection: its address and entity tag.
struct DavResource {
  std::string href;  // absolute URL
  std::string etag;  // as the server sends it, quotes included
};

// The members a PROPFIND lists. Not `complete` when the server cut the listing short (507 for
// the collection itself): a member missing from it may still be there.
struct DavListing {
  std::vector<DavResource> members;
  bool complete = true;
};

struct DavFetched {
  std::string href;  // absolute URL
  std::string etag;
  std::string ics;  // calendar-data
};

struct DavChanges {
  std::string token;                 // the new sync token
  std::vector<DavResource> changed;  // added or changed members (not collections)
  std::vector<std::string> removed;  // hrefs (absolute) of members that are gone
};

// Checks an address before anything is sent: http or https, a host, and plain http only to
// loopback (localhost, 127.0.0.0/8, ::1). Answers the address normalised to end in "/" when it
// has no path.
DavResult<std::string> check_dav_address(const std::string& address);

// The largest answer the client reads: a bigger one is refused rather than held in memory.
inline constexpr size_t kDavMaxAnswerBytes = size_t{64} * 1024 * 1024;
// The longest one request may take in all, its answer read to the end: a server that trickles
// its answer is given up on, where the timeout of each read alone would wait for ever.
inline constexpr std::chrono::milliseconds kDavRequestDeadline{120'000};

struct DavLimits {
  std::chrono::milliseconds deadline = kDavRequestDeadline;
  size_t max_answer_bytes = kDavMaxAnswerBytes;
};

class DavClient {
 public:
  // `cancellable` (may be null) stops a call in flight, which then fails with kCancelled. The
  // client keeps a copy of the password of its own, wiped with it.
  DavClient(std::string user, const Secret& password, GCancellable* cancellable = nullptr);
  ~DavClient();
  DavClient(const DavClient&) = delete;
  DavClient& operator=(const DavClient&) = delete;

  // Replaces the limits for the requests that follow: tests give short ones.
  void set_limits(const DavLimits& limits);

  // From any address of the account: when it is itself a calendar collection, just that one
  // (if it takes to-dos). Otherwise /.well-known/caldav on its host, else the address itself,
  // then DAV:current-user-principal, then CALDAV:calendar-home-set, then the home's
  // collections that take to-dos. kAuth for a wrong password, kNotCalDav when the chain ends
  // before a home is found.
  DavResult<DavDiscovery> discover(const std::string& address);

  // Makes a collection for to-dos in `home` (MKCALENDAR, VTODO only) named `name`.
  DavResult<DavList> create_list(const std::string& home, const std::string& name);

  // RFC 6578 sync-collection, depth 1, asking for getetag. An empty `token` lists everything.
  // A truncated answer (507 for the request URI) is followed up with the token it gave until
  // the listing is complete. kStaleToken when the server refuses the token, kNoSyncReport
  // when the collection does not support the report.
  DavResult<DavChanges> sync_collection(const std::string& list, const std::string& token);

  // PROPFIND depth 1 for getetag: every member of the collection that is not a collection, or
  // as many as the server would list.
  DavResult<DavListing> list_etags(const std::string& list);

  // calendar-multiget for `hrefs` (absolute), in slices. Members that are gone, that the server
  // answers with an error or without calendar data, or that it leaves out are not in the
  // answer.
  DavResult<std::vector<DavFetched>> fetch(const std::string& list,
                                           const std::vector<std::string>& hrefs);

  // GET one member. kNotFound when it is gone.
  DavResult<DavFetched> get(const std::string& href);

  // PUT `ics` (text/calendar). With `if_match` the member must still have that entity tag;
  // without, it must not exist (If-None-Match: *). Answers the new entity tag, empty when the
  // server sent none. kPrecondition when the condition fails; kProtocol, with nothing sent,
  // for an empty `if_match`, which is no condition.
  DavResult<std::string> put(const std::string& href, const std::string& ics,
                             const std::optional<std::string>& if_match);

  // DELETE with If-Match. kPrecondition when the member changed; kNotFound when it is gone;
  // kProtocol, with nothing sent, for an empty `if_match`.
  DavResult<std::monostate> remove(const std::string& href, const std::string& if_match);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumaro
