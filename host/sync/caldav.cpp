#include "sync/caldav.h"

#include <libsoup/soup.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <utility>

#include "sync/dav_address.h"
#include "sync/dav_xml.h"

namespace lumaro {
namespace {

constexpr const char* kCalDav = "urn:ietf:params:xml:ns:caldav";
constexpr const char* kXmlType = "application/xml; charset=utf-8";
constexpr const char* kXmlHead = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
constexpr guint kTimeoutSeconds = 30;
constexpr int kMaxRedirects = 10;
constexpr size_t kMultigetSlice = 100;
constexpr int kMaxSyncRounds = 100;

// --- Errors --------------------------------------------------------------------------------

DavError error(DavErrorKind kind, std::string message, int status = 0) {
  return DavError{kind, status, std::move(message)};
}

DavError bad_address() { return error(DavErrorKind::kBadAddress, "服务器地址无效"); }
DavError insecure() {
  return error(DavErrorKind::kInsecure, "只有本机地址可以用 http，其他服务器请用 https");
}
DavError not_caldav(int status = 0) {
  return error(DavErrorKind::kNotCalDav, "这个地址不是 CalDAV 服务器", status);
}
DavError protocol_error() { return error(DavErrorKind::kProtocol, "服务器的回答无法读取"); }
DavError cancelled() { return error(DavErrorKind::kCancelled, "已取消"); }

// The error an unexpected status stands for.
DavError status_error(int status) {
  switch (status) {
    case 401:
      return error(DavErrorKind::kAuth, "用户名或密码不对", status);
    case 404:
    case 410:
      return error(DavErrorKind::kNotFound, "服务器上已没有这一项", status);
    case 412:
      return error(DavErrorKind::kPrecondition, "服务器上的这一项已在别处改过", status);
    default:
      return error(DavErrorKind::kServer, "服务器出错（HTTP " + std::to_string(status) + "）",
                   status);
  }
}

bool is_success(int status) { return status >= 200 && status < 300; }

// --- What the answers hold ----------------------------------------------------------------

bool is_collection(const DavResponse& r) {
  return is_collection_href(r.href) || r.props.collection;
}

DavList list_of(const DavResponse& r) {
  DavList list;
  list.url = with_slash(r.href);
  list.name = r.props.displayname;
  if (list.name.empty()) list.name = last_segment(list.url);
  return list;
}

std::string tls_reason(GTlsCertificateFlags flags) {
  if (flags & G_TLS_CERTIFICATE_UNKNOWN_CA) return "签发者不受信任";
  if (flags & G_TLS_CERTIFICATE_BAD_IDENTITY) return "证书与服务器地址不符";
  if (flags & G_TLS_CERTIFICATE_EXPIRED) return "证书已过期";
  if (flags & G_TLS_CERTIFICATE_NOT_ACTIVATED) return "证书尚未生效";
  if (flags & G_TLS_CERTIFICATE_REVOKED) return "证书已被吊销";
  if (flags & G_TLS_CERTIFICATE_INSECURE) return "证书的算法不安全";
  return "证书无效";
}

// --- HTTP ----------------------------------------------------------------------------------

struct Request {
  const char* method = "GET";
  std::string url;  // absolute, canonical
  std::string body;
  const char* content_type = nullptr;
  std::vector<std::pair<const char*, std::string>> headers;
  bool follow_redirects = false;  // for the methods that only read
};

struct Response {
  int status = 0;
  std::string url;  // the address that answered, after redirects
  std::string body;
  std::string etag;
};

// What the authenticate signal saw while one request was sent.
struct AuthContext {
  const DavOrigin* origin = nullptr;
  bool given = false;           // the credentials were given once for this request already
  SoupAuth* pending = nullptr;  // a challenge from the origin, to answer before sending again
  bool withheld = false;        // a challenge from another host, left unanswered
};

// Never answers in the signal itself: libsoup 3.2 sends the restarted message without its body
// (seen with PROPFIND against Radicale). The challenge is kept, answered once with the
// credentials, and the request sent again as a new message, which carries them from the start.
// Only the server of the address the call was given gets them: not a redirect to another host,
// nor a proxy.
gboolean on_authenticate(SoupMessage* msg, SoupAuth* auth, gboolean /*retrying*/, gpointer data) {
  auto* ctx = static_cast<AuthContext*>(data);
  GUri* uri = soup_message_get_uri(msg);
  bool same = false;
  if (uri != nullptr && !soup_auth_is_for_proxy(auth)) {
    // Read the way every other address is, so that one rule decides whose server this is.
    g_autofree char* text = g_uri_to_string(uri);
    auto url = parse_dav_url(text);
    same = url && may_receive_password(*ctx->origin, *url);
  }
  if (!same) {
    ctx->withheld = true;
  } else if (!ctx->given && ctx->pending == nullptr) {
    ctx->pending = SOUP_AUTH(g_object_ref(auth));
  }
  // A second challenge after the credentials were given: the password is wrong.
  return FALSE;
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

namespace {

DavResult<DavUrl> checked_url(const std::string& address) {
  const std::string trimmed = trim_ascii_space(address);
  if (trimmed.empty()) return bad_address();
  auto url = parse_dav_url(trimmed);
  if (!url) return bad_address();
  if (!allows_plain_http(*url)) return insecure();
  return std::move(*url);
}

}  // namespace

DavResult<std::string> check_dav_address(const std::string& address) {
  auto url = checked_url(address);
  if (!url) return url.error();
  return dav_url_text(*url);
}

namespace {

// An address as check_dav_address leaves it, and the origin its credentials belong to.
struct Target {
  std::string url;
  DavOrigin origin;
};

DavResult<Target> target_of(const std::string& address) {
  auto url = checked_url(address);
  if (!url) return url.error();
  return Target{dav_url_text(*url), dav_origin(*url)};
}

// The members an answer names are later read, written and removed with the password, so each
// must lie on the origin the call was made for; an answer naming one elsewhere is refused.
std::optional<DavError> member_elsewhere(const Multistatus& ms, const DavOrigin& origin) {
  for (const DavResponse& r : ms.responses) {
    auto url = parse_dav_url(r.href);
    if (url && may_receive_password(origin, *url)) continue;
    return error(DavErrorKind::kProtocol, "服务器的回答列出了另一台主机上的项目（" +
                                              (url ? dav_authority(*url) : r.href) +
                                              "），不会把密码和任务发到那里");
  }
  return std::nullopt;
}

}  // namespace

struct DavClient::Impl {
  std::string user;
  Secret password;
  GCancellable* cancellable = nullptr;
  SoupSession* session = nullptr;
  // The host of the last request's 401 when it was not given the credentials, else empty.
  std::string withheld_host;

  Impl(std::string u, const Secret& p, GCancellable* c)
      : user(std::move(u)),
        password(p.clone()),
        cancellable(c != nullptr ? G_CANCELLABLE(g_object_ref(c)) : nullptr) {
    const std::string agent = std::string("Lumaro/") + LUMARO_VERSION;
    session = soup_session_new_with_options("user-agent", agent.c_str(), "timeout", kTimeoutSeconds,
                                            "idle-timeout", 60u, nullptr);
  }
  ~Impl() {
    g_object_unref(session);
    if (cancellable != nullptr) g_object_unref(cancellable);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  bool is_cancelled() const {
    return cancellable != nullptr && g_cancellable_is_cancelled(cancellable);
  }

  DavError transport_error(const GError* err, SoupMessage* msg) const {
    if (is_cancelled() || g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      return cancelled();
    }
    if (err->domain == G_TLS_ERROR && err->code == G_TLS_ERROR_BAD_CERTIFICATE) {
      return error(DavErrorKind::kCertificate,
                   "服务器的证书不受信任（" +
                       tls_reason(soup_message_get_tls_peer_certificate_errors(msg)) +
                       "）。如果信任这台服务器，请把它的证书加入系统的信任列表。");
    }
    if (err->domain == SOUP_SESSION_ERROR) {
      if (err->code == SOUP_SESSION_ERROR_PARSING || err->code == SOUP_SESSION_ERROR_ENCODING) {
        return protocol_error();
      }
    }
    return error(DavErrorKind::kUnreachable, std::string("无法连接到服务器：") + err->message);
  }

  // Sends `req`, following redirects for the methods that only read: never from https to
  // http, and to plain http only on this machine.
  DavResult<Response> send(const Request& req, const DavOrigin& origin) {
    withheld_host.clear();
    std::string url = req.url;
    AuthContext auth{&origin};
    int redirects = 0;
    while (true) {
      if (is_cancelled()) return cancelled();
      auto parsed = parse_dav_url(url);
      if (!parsed) return bad_address();
      if (!may_request(origin, *parsed)) return insecure();

      g_autoptr(SoupMessage) msg = soup_message_new(req.method, url.c_str());
      if (msg == nullptr) return bad_address();
      soup_message_add_flags(msg, SOUP_MESSAGE_NO_REDIRECT);
      SoupMessageHeaders* headers = soup_message_get_request_headers(msg);
      for (const auto& [name, value] : req.headers) {
        soup_message_headers_replace(headers, name, value.c_str());
      }
      if (req.content_type != nullptr) {
        g_autoptr(GBytes) body = g_bytes_new(req.body.data(), req.body.size());
        soup_message_set_request_body_from_bytes(msg, req.content_type, body);
      }
      auth.withheld = false;
      g_signal_connect(msg, "authenticate", G_CALLBACK(on_authenticate), &auth);
      g_autoptr(GError) err = nullptr;
      g_autoptr(GBytes) bytes = soup_session_send_and_read(session, msg, cancellable, &err);
      g_signal_handlers_disconnect_by_data(msg, &auth);
      g_autoptr(SoupAuth) challenge = std::exchange(auth.pending, nullptr);
      if (bytes == nullptr) return transport_error(err, msg);
      if (is_cancelled()) return cancelled();

      Response res;
      res.status = static_cast<int>(soup_message_get_status(msg));
      res.url = url;
      SoupMessageHeaders* answer = soup_message_get_response_headers(msg);
      if (res.status == 401 && challenge != nullptr && !auth.given) {
        // The same message once more, now with the credentials.
        auth.given = true;
        soup_auth_authenticate(challenge, user.c_str(), password.c_str());
        auto* manager =
            SOUP_AUTH_MANAGER(soup_session_get_feature(session, SOUP_TYPE_AUTH_MANAGER));
        if (manager != nullptr)
          soup_auth_manager_use_auth(manager, soup_message_get_uri(msg), challenge);
        continue;
      }
      if (req.follow_redirects && is_redirect(res.status)) {
        const char* location = soup_message_headers_get_one(answer, "Location");
        if (location == nullptr || ++redirects > kMaxRedirects) return status_error(res.status);
        auto target = resolve_href(url, location);
        if (!target) return bad_address();
        url = std::move(*target);
        continue;
      }
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      if (data != nullptr) res.body.assign(data, size);
      if (const char* etag = soup_message_headers_get_one(answer, "ETag")) res.etag = etag;
      if (res.status == 401 && auth.withheld) withheld_host = parsed->host;
      return res;
    }
  }

  // The error for an unexpected status of the last request.
  DavError fail(int status) const {
    if (status == 401 && !withheld_host.empty()) {
      return error(DavErrorKind::kAuth,
                   "服务器转到了另一台主机（" + withheld_host + "），请直接填写那里的地址", status);
    }
    return status_error(status);
  }

  // send(), where any answer but a success is the call's failure.
  DavResult<Response> send_for_success(const Request& req, const DavOrigin& origin) {
    auto res = send(req, origin);
    if (res && !is_success(res->status)) return fail(res->status);
    return res;
  }

  // PROPFIND for `props` (elements with the prefixes D: and C:). A 2xx answer that is not a
  // multistatus is kNotCalDav; an unreadable multistatus kProtocol.
  DavResult<Multistatus> propfind(const std::string& url, const char* depth,
                                  const std::string& props, const DavOrigin& origin) {
    Request req;
    req.method = "PROPFIND";
    req.url = url;
    req.body = std::string(kXmlHead) + "<D:propfind xmlns:D=\"DAV:\" xmlns:C=\"" + kCalDav +
               "\"><D:prop>" + props + "</D:prop></D:propfind>";
    req.content_type = kXmlType;
    req.headers = {{"Depth", depth}};
    req.follow_redirects = true;
    auto res = send(req, origin);
    if (!res) return res.error();
    if (res->status != 207) {
      if (is_success(res->status)) return not_caldav(res->status);
      return fail(res->status);
    }
    auto ms = parse_multistatus(res->body, res->url);
    if (!ms) return protocol_error();
    return std::move(*ms);
  }
};

namespace {

// Errors that end discovery at once: trying other addresses would not help. A 401 from a host
// that was not given the password (after a redirect) is not one of them.
bool is_final(const DavError& e, bool withheld) {
  switch (e.kind) {
    case DavErrorKind::kCancelled:
    case DavErrorKind::kUnreachable:
    case DavErrorKind::kCertificate:
      return true;
    case DavErrorKind::kAuth:
      return !withheld;
    default:
      return false;
  }
}

struct Found {
  std::optional<std::string> principal;
  std::vector<std::string> homes;
};

Found found_in(const Multistatus& ms) {
  Found f;
  const DavResponse* self = ms.find(ms.url);
  if (self == nullptr) return f;
  if (!self->props.principals.empty()) f.principal = self->props.principals.front();
  f.homes = self->props.homes;
  return f;
}

}  // namespace

DavClient::DavClient(std::string user, const Secret& password, GCancellable* cancellable)
    : impl_(std::make_unique<Impl>(std::move(user), password, cancellable)) {}

DavClient::~DavClient() = default;

DavResult<DavDiscovery> DavClient::discover(const std::string& address) {
  auto target = target_of(address);
  if (!target) return target.error();
  const std::string url = target->url;
  const DavUrl parsed = *parse_dav_url(url);
  const DavOrigin origin = target->origin;
  std::optional<DavError> address_error;  // what the address itself answered, if no multistatus
  std::optional<DavError> withheld;       // a 401 from another host, without the password

  // The address itself: a calendar, or a principal or home, or a DAV root.
  Found here;
  {
    auto ms = impl_->propfind(url, "0",
                              "<D:resourcetype/><D:displayname/>"
                              "<C:supported-calendar-component-set/>"
                              "<D:current-user-principal/><C:calendar-home-set/>",
                              origin);
    if (!ms) {
      const bool other_host = !impl_->withheld_host.empty();
      if (is_final(ms.error(), other_host)) return ms.error();
      if (ms.error().kind == DavErrorKind::kAuth) withheld = ms.error();
      address_error = ms.error();
    } else {
      const DavResponse* self = ms->find(ms->url);
      if (self != nullptr && self->props.calendar) {
        DavDiscovery d;
        if (takes_todos(self->props)) d.lists.push_back(list_of(*self));
        return d;
      }
      here = found_in(*ms);
    }
  }

  // RFC 6764: the well-known address of the host, which usually redirects to the DAV root.
  Found known;
  const std::string well_known =
      parsed.scheme + "://" + dav_authority(parsed) + "/.well-known/caldav";
  if (!same_resource(url, well_known)) {
    auto ms = impl_->propfind(well_known, "0", "<D:current-user-principal/><C:calendar-home-set/>",
                              origin);
    if (!ms) {
      const bool other_host = !impl_->withheld_host.empty();
      if (is_final(ms.error(), other_host)) return ms.error();
      if (ms.error().kind == DavErrorKind::kAuth && !withheld) withheld = ms.error();
    } else {
      known = found_in(*ms);
    }
  }

  std::vector<std::string> homes;
  std::optional<std::string> principal;
  if (!known.homes.empty()) {
    homes = known.homes;
  } else if (known.principal) {
    principal = known.principal;
  } else if (!here.homes.empty()) {
    homes = here.homes;
  } else {
    principal = here.principal;
  }

  // RFC 4791 6.2.1: the principal names the calendar home.
  if (homes.empty() && principal) {
    auto ms = impl_->propfind(*principal, "0", "<C:calendar-home-set/>", origin);
    if (!ms) {
      const DavErrorKind kind = ms.error().kind;
      if (kind == DavErrorKind::kNotFound || kind == DavErrorKind::kNotCalDav) {
        return not_caldav(ms.error().status);
      }
      return ms.error();
    }
    homes = found_in(*ms).homes;
  }
  if (homes.empty()) {
    if (withheld) return *withheld;
    if (address_error &&
        (address_error->kind == DavErrorKind::kProtocol ||
         address_error->kind == DavErrorKind::kInsecure ||
         (address_error->kind == DavErrorKind::kServer && address_error->status >= 500))) {
      return *address_error;
    }
    return not_caldav();
  }

  DavDiscovery discovery;
  discovery.home = with_slash(homes.front());
  std::vector<std::string> seen;
  for (const std::string& home : homes) {
    auto ms = impl_->propfind(home, "1",
                              "<D:resourcetype/><D:displayname/>"
                              "<C:supported-calendar-component-set/>",
                              origin);
    if (!ms) {
      const DavErrorKind kind = ms.error().kind;
      if (kind == DavErrorKind::kNotFound || kind == DavErrorKind::kNotCalDav) {
        return not_caldav(ms.error().status);
      }
      return ms.error();
    }
    for (const DavResponse& r : ms->responses) {
      if (same_resource(r.href, home) || same_resource(r.href, ms->url)) continue;
      if (r.status != 0 && !is_success(r.status)) continue;
      if (!r.props.calendar || !takes_todos(r.props)) continue;
      // Synced, a list elsewhere would get the password: only the account's own are offered.
      if (auto at = parse_dav_url(r.href); !at || !may_receive_password(origin, *at)) continue;
      DavList list = list_of(r);
      if (std::find(seen.begin(), seen.end(), list.url) != seen.end()) continue;
      seen.push_back(list.url);
      discovery.lists.push_back(std::move(list));
    }
  }
  return discovery;
}

DavResult<DavList> DavClient::create_list(const std::string& home, const std::string& name) {
  auto target = target_of(home);
  if (!target) return target.error();
  g_autofree char* uuid = g_uuid_string_random();
  g_autofree char* lower = g_ascii_strdown(uuid, -1);
  Request req;
  req.method = "MKCALENDAR";
  req.url = with_slash(target->url) + lower + "/";
  req.body = std::string(kXmlHead) + "<C:mkcalendar xmlns:D=\"DAV:\" xmlns:C=\"" + kCalDav +
             "\"><D:set><D:prop><D:displayname>" + xml_escape(name) +
             "</D:displayname><C:supported-calendar-component-set><C:comp name=\"VTODO\"/>"
             "</C:supported-calendar-component-set></D:prop></D:set></C:mkcalendar>";
  req.content_type = kXmlType;
  auto res = impl_->send_for_success(req, target->origin);
  if (!res) return res.error();
  return DavList{req.url, name};
}

DavResult<DavChanges> DavClient::sync_collection(const std::string& list,
                                                 const std::string& token) {
  auto target = target_of(list);
  if (!target) return target.error();
  const std::string& url = target->url;
  const DavOrigin& origin = target->origin;

  // Every member met, in order; a later answer about a member replaces an earlier one.
  std::vector<std::pair<std::string, std::optional<std::string>>> members;  // nullopt: gone
  std::map<std::string, size_t> index;
  auto note = [&](const std::string& href, std::optional<std::string> etag) {
    auto [it, added] = index.emplace(href, members.size());
    if (added) {
      members.emplace_back(href, std::move(etag));
    } else {
      members[it->second].second = std::move(etag);
    }
  };

  std::string current = token;
  for (int round = 0;; ++round) {
    if (round >= kMaxSyncRounds) return protocol_error();
    Request req;
    req.method = "REPORT";
    req.url = url;
    req.body = std::string(kXmlHead) + "<D:sync-collection xmlns:D=\"DAV:\">" +
               (current.empty() ? std::string("<D:sync-token/>")
                                : "<D:sync-token>" + xml_escape(current) + "</D:sync-token>") +
               "<D:sync-level>1</D:sync-level><D:prop><D:getetag/></D:prop>"
               "</D:sync-collection>";
    req.content_type = kXmlType;
    req.headers = {{"Depth", "0"}};
    req.follow_redirects = true;
    auto res = impl_->send(req, origin);
    if (!res) return res.error();
    const int status = res->status;
    if (status != 207) {
      const bool stale = res->body.find("valid-sync-token") != std::string::npos;
      if ((status == 403 || status == 409 || status == 400) && stale) {
        return error(DavErrorKind::kStaleToken, "同步标记已失效，需要重新比对", status);
      }
      const bool unsupported = res->body.find("supported-report") != std::string::npos;
      if (status == 501 || status == 405 || ((status == 403 || status == 400) && unsupported)) {
        return error(DavErrorKind::kNoSyncReport, "服务器不支持增量同步", status);
      }
      if (is_success(status)) return protocol_error();
      return impl_->fail(status);
    }
    auto ms = parse_multistatus(res->body, res->url);
    if (!ms || !ms->sync_token || ms->sync_token->empty()) return protocol_error();
    if (auto elsewhere = member_elsewhere(*ms, origin)) return *elsewhere;

    bool truncated = false;
    for (const DavResponse& r : ms->responses) {
      if (same_resource(r.href, url) || same_resource(r.href, res->url)) {
        if (r.has_status(507)) truncated = true;
        continue;
      }
      if (is_collection(r)) continue;
      if (r.status == 404 || r.status == 410) {
        note(r.href, std::nullopt);
      } else if (r.status == 0 || is_success(r.status)) {
        note(r.href, r.props.etag);
      }
    }
    const bool moved = *ms->sync_token != current;
    current = *ms->sync_token;
    if (!truncated) break;
    if (!moved) return protocol_error();  // the same token again would never end
  }

  DavChanges changes;
  changes.token = current;
  for (auto& [href, etag] : members) {
    if (etag) {
      changes.changed.push_back(DavResource{href, std::move(*etag)});
    } else {
      changes.removed.push_back(href);
    }
  }
  return changes;
}

DavResult<std::vector<DavResource>> DavClient::list_etags(const std::string& list) {
  auto target = target_of(list);
  if (!target) return target.error();
  const std::string& url = target->url;
  const DavOrigin& origin = target->origin;
  auto ms = impl_->propfind(url, "1", "<D:resourcetype/><D:getetag/>", origin);
  if (!ms) return ms.error();
  if (auto elsewhere = member_elsewhere(*ms, origin)) return *elsewhere;
  std::vector<DavResource> out;
  std::vector<std::string> seen;
  for (const DavResponse& r : ms->responses) {
    if (same_resource(r.href, url) || same_resource(r.href, ms->url)) continue;
    if (r.status != 0 && !is_success(r.status)) continue;
    if (is_collection(r)) continue;
    if (std::find(seen.begin(), seen.end(), r.href) != seen.end()) continue;
    seen.push_back(r.href);
    out.push_back(DavResource{r.href, r.props.etag});
  }
  return out;
}

DavResult<std::vector<DavFetched>> DavClient::fetch(const std::string& list,
                                                    const std::vector<std::string>& hrefs) {
  auto target = target_of(list);
  if (!target) return target.error();
  const std::string& url = target->url;
  const DavOrigin& origin = target->origin;
  std::vector<std::string> paths;
  paths.reserve(hrefs.size());
  for (const std::string& href : hrefs) {
    auto parsed = parse_dav_url(trim_ascii_space(href));
    if (!parsed) return bad_address();
    paths.push_back(dav_request_target(*parsed));
  }

  std::vector<DavFetched> out;
  for (size_t start = 0; start < paths.size(); start += kMultigetSlice) {
    const size_t end = std::min(paths.size(), start + kMultigetSlice);
    Request req;
    req.method = "REPORT";
    req.url = url;
    req.body = std::string(kXmlHead) + "<C:calendar-multiget xmlns:D=\"DAV:\" xmlns:C=\"" +
               kCalDav + "\"><D:prop><D:getetag/><C:calendar-data/></D:prop>";
    for (size_t i = start; i < end; ++i)
      req.body += "<D:href>" + xml_escape(paths[i]) + "</D:href>";
    req.body += "</C:calendar-multiget>";
    req.content_type = kXmlType;
    req.follow_redirects = true;
    auto res = impl_->send(req, origin);
    if (!res) return res.error();
    if (res->status != 207) {
      if (is_success(res->status)) return protocol_error();
      return impl_->fail(res->status);
    }
    auto ms = parse_multistatus(res->body, res->url);
    if (!ms) return protocol_error();
    if (auto elsewhere = member_elsewhere(*ms, origin)) return *elsewhere;
    for (const DavResponse& r : ms->responses) {
      if (r.status != 0 && !is_success(r.status)) continue;
      if (!r.props.calendar_data) continue;
      out.push_back(DavFetched{r.href, r.props.etag, *r.props.calendar_data});
    }
  }
  return out;
}

DavResult<DavFetched> DavClient::get(const std::string& href) {
  auto target = target_of(href);
  if (!target) return target.error();
  Request req;
  req.method = "GET";
  req.url = target->url;
  req.headers = {{"Accept", "text/calendar"}};
  req.follow_redirects = true;
  auto res = impl_->send_for_success(req, target->origin);
  if (!res) return res.error();
  return DavFetched{target->url, std::move(res->etag), std::move(res->body)};
}

DavResult<std::string> DavClient::put(const std::string& href, const std::string& ics,
                                      const std::optional<std::string>& if_match) {
  auto target = target_of(href);
  if (!target) return target.error();
  Request req;
  req.method = "PUT";
  req.url = target->url;
  req.body = ics;
  req.content_type = "text/calendar; charset=utf-8";
  if (if_match) {
    req.headers = {{"If-Match", *if_match}};
  } else {
    req.headers = {{"If-None-Match", "*"}};
  }
  auto res = impl_->send_for_success(req, target->origin);
  if (!res) return res.error();
  return std::move(res->etag);
}

DavResult<std::monostate> DavClient::remove(const std::string& href, const std::string& if_match) {
  auto target = target_of(href);
  if (!target) return target.error();
  Request req;
  req.method = "DELETE";
  req.url = target->url;
  if (!if_match.empty()) req.headers = {{"If-Match", if_match}};
  auto res = impl_->send_for_success(req, target->origin);
  if (!res) return res.error();
  return std::monostate{};
}

}  // namespace lumaro
