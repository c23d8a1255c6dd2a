#include "sync/caldav.h"

#include <libsoup/soup.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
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
DavError no_entity_tag() {
  return error(DavErrorKind::kProtocol, "没有服务器给出的版本标记（ETag），不能安全地修改这一项");
}

// Like a server that cannot be reached: the pass tries again later.
DavError too_slow(std::chrono::milliseconds deadline) {
  const auto seconds = std::max<int64_t>(1, (deadline.count() + 999) / 1000);
  return error(DavErrorKind::kUnreachable,
               "服务器 " + std::to_string(seconds) + " 秒内没有答完，稍后再试");
}

DavError too_large(size_t limit) {
  const size_t mb = std::max<size_t>(1, limit / (1024 * 1024));
  return error(DavErrorKind::kProtocol,
               "服务器的回答太大（超过 " + std::to_string(mb) + " MB），无法读取");
}

// A list or member request that the server sends on to another origin: the password and the
// tasks stay with the server the user chose.
DavError moved_elsewhere(const DavUrl& to, int status) {
  return error(
      DavErrorKind::kProtocol,
      "服务器把请求转到了另一台主机（" + dav_authority(to) + "），不会把密码和任务发到那里",
      status);
}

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
  // Whether a redirect may lead to another origin (followed without the password): only while
  // discovering, where a 401 there tells the user which address to enter. A list's or a
  // member's request that is sent elsewhere is refused, so that no task is read from or
  // written to a server the user did not choose.
  bool may_leave_origin = false;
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

// Ends a request that runs past its deadline: a blocking read wakes for a cancellable, not for
// a clock, so a thread of its own cancels the request's cancellable when its time is up.
class Watchdog {
 public:
  Watchdog() = default;
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Cancels `cancellable` at `when` unless disarmed first. The caller keeps it alive until then.
  void arm(GCancellable* cancellable, std::chrono::steady_clock::time_point when) {
    std::lock_guard lock(mutex_);
    armed_ = cancellable;
    when_ = when;
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    wake_.notify_all();
  }

  // On return the cancellable is no longer touched.
  void disarm() {
    std::lock_guard lock(mutex_);
    armed_ = nullptr;
    wake_.notify_all();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      if (armed_ == nullptr) {
        wake_.wait(lock);
      } else if (std::chrono::steady_clock::now() >= when_) {
        g_cancellable_cancel(armed_);
        armed_ = nullptr;
      } else {
        wake_.wait_until(lock, when_);
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  GCancellable* armed_ = nullptr;
  std::chrono::steady_clock::time_point when_;
  bool stop_ = false;
};

void cancel_linked(GCancellable*, gpointer call) { g_cancellable_cancel(G_CANCELLABLE(call)); }

// One request's cancellable: cancelled by the caller's cancellable or by the deadline.
class CallCancellable {
 public:
  CallCancellable(GCancellable* caller, Watchdog& watchdog,
                  std::chrono::steady_clock::time_point deadline)
      : caller_(caller), watchdog_(watchdog), own_(g_cancellable_new()) {
    if (caller_ != nullptr)
      link_ = g_cancellable_connect(caller_, G_CALLBACK(cancel_linked), own_, nullptr);
    watchdog_.arm(own_, deadline);
  }
  ~CallCancellable() {
    watchdog_.disarm();
    if (caller_ != nullptr && link_ != 0) g_cancellable_disconnect(caller_, link_);
    g_object_unref(own_);
  }
  CallCancellable(const CallCancellable&) = delete;
  CallCancellable& operator=(const CallCancellable&) = delete;

  GCancellable* get() const { return own_; }
  bool by_caller() const { return caller_ != nullptr && g_cancellable_is_cancelled(caller_); }
  // Cancelled, and not by the caller: the deadline passed (or the answer was cut off).
  bool by_deadline() const { return g_cancellable_is_cancelled(own_) && !by_caller(); }
  // Stops what is left of the answer from being read.
  void cut_off() { g_cancellable_cancel(own_); }

 private:
  GCancellable* caller_;
  Watchdog& watchdog_;
  GCancellable* own_;
  gulong link_ = 0;
};

// The answer's stream of one message. Left unread, it is cut off before it is closed: closing
// reads what is left of the answer first, which from a server that never stops is for ever.
class AnswerStream {
 public:
  AnswerStream(GInputStream* stream, CallCancellable& call) : stream_(stream), call_(call) {}
  ~AnswerStream() {
    if (stream_ == nullptr) return;
    if (!g_input_stream_is_closed(stream_)) {
      call_.cut_off();
      g_input_stream_close(stream_, call_.get(), nullptr);
    }
    g_object_unref(stream_);
  }
  AnswerStream(const AnswerStream&) = delete;
  AnswerStream& operator=(const AnswerStream&) = delete;

  GInputStream* get() const { return stream_; }

 private:
  GInputStream* stream_;
  CallCancellable& call_;
};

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
  DavLimits limits;
  Watchdog watchdog;
  SoupSession* session = nullptr;
  // The host (and port, when not the default) of the last request's 401 when it was not given
  // the credentials, else empty.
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
  // http, to plain http only on this machine, and to another origin only when the request
  // allows it. The whole request, redirects and answer included, ends at the deadline, and an
  // answer larger than the limit is cut off; either way nothing of it is handed on.
  DavResult<Response> send(const Request& req, const DavOrigin& origin) {
    withheld_host.clear();
    CallCancellable call(cancellable, watchdog, std::chrono::steady_clock::now() + limits.deadline);
    std::string url = req.url;
    AuthContext auth{&origin};
    int redirects = 0;
    while (true) {
      if (call.by_caller()) return cancelled();
      if (call.by_deadline()) return too_slow(limits.deadline);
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
      AnswerStream stream(soup_session_send(session, msg, call.get(), &err), call);
      g_signal_handlers_disconnect_by_data(msg, &auth);
      g_autoptr(SoupAuth) challenge = std::exchange(auth.pending, nullptr);
      if (stream.get() == nullptr) return transport_failure(err, msg, call);

      Response res;
      res.status = static_cast<int>(soup_message_get_status(msg));
      res.url = url;
      SoupMessageHeaders* answer = soup_message_get_response_headers(msg);
      if (res.status == 401 && challenge != nullptr && !auth.given) {
        // The same message once more, now with the credentials.
        if (auto skipped = finish(stream.get(), msg, call); !skipped) return skipped.error();
        auth.given = true;
        soup_auth_authenticate(challenge, user.c_str(), password.c_str());
        auto* manager =
            SOUP_AUTH_MANAGER(soup_session_get_feature(session, SOUP_TYPE_AUTH_MANAGER));
        if (manager != nullptr)
          soup_auth_manager_use_auth(manager, soup_message_get_uri(msg), challenge);
        continue;
      }
      if (is_redirect(res.status)) {
        const char* location = soup_message_headers_get_one(answer, "Location");
        std::optional<std::string> next;
        if (location != nullptr) next = resolve_href(url, location);
        std::optional<DavUrl> to;
        if (next) to = parse_dav_url(*next);
        if (to && req.follow_redirects && !may_request(origin, *to)) return insecure();
        if (to && !req.may_leave_origin && !may_receive_password(origin, *to)) {
          return moved_elsewhere(*to, res.status);
        }
        if (req.follow_redirects) {
          if (location == nullptr || ++redirects > kMaxRedirects) return status_error(res.status);
          if (!next) return bad_address();
          if (auto skipped = finish(stream.get(), msg, call); !skipped) return skipped.error();
          url = std::move(*next);
          continue;
        }
      }
      auto body = read_answer(stream.get(), msg, call);
      if (!body) return body.error();
      res.body = std::move(*body);
      if (const char* etag = soup_message_headers_get_one(answer, "ETag")) res.etag = etag;
      if (res.status == 401 && auth.withheld) withheld_host = dav_authority(*parsed);
      return res;
    }
  }

  DavError transport_failure(const GError* err, SoupMessage* msg,
                             const CallCancellable& call) const {
    if (call.by_caller()) return cancelled();
    if (call.by_deadline()) return too_slow(limits.deadline);
    return transport_error(err, msg);
  }

  // The whole answer, up to the limit; the stream is closed once it is read. One that announces
  // or reaches more is left there, for AnswerStream to cut off.
  DavResult<std::string> read_answer(GInputStream* stream, SoupMessage* msg,
                                     const CallCancellable& call) const {
    SoupMessageHeaders* answer = soup_message_get_response_headers(msg);
    if (soup_message_headers_get_encoding(answer) == SOUP_ENCODING_CONTENT_LENGTH &&
        soup_message_headers_get_content_length(answer) >
            static_cast<goffset>(limits.max_answer_bytes)) {
      return too_large(limits.max_answer_bytes);
    }
    std::string body;
    std::string chunk(64 * 1024, '\0');
    while (true) {
      g_autoptr(GError) err = nullptr;
      const gssize n = g_input_stream_read(stream, chunk.data(), chunk.size(), call.get(), &err);
      if (n < 0) return transport_failure(err, msg, call);
      if (n == 0) break;
      if (body.size() + static_cast<size_t>(n) > limits.max_answer_bytes) {
        return too_large(limits.max_answer_bytes);
      }
      body.append(chunk.data(), static_cast<size_t>(n));
    }
    g_autoptr(GError) err = nullptr;
    if (!g_input_stream_close(stream, call.get(), &err)) return transport_failure(err, msg, call);
    return body;
  }

  // Reads and drops the answer of a message that is sent again (to the same limits), so that
  // its connection can carry the next one.
  DavResult<std::monostate> finish(GInputStream* stream, SoupMessage* msg,
                                   const CallCancellable& call) const {
    auto body = read_answer(stream, msg, call);
    if (!body) return body.error();
    return std::monostate{};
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
  // `may_leave_origin`: see Request.
  DavResult<Multistatus> propfind(const std::string& url, const char* depth,
                                  const std::string& props, const DavOrigin& origin,
                                  bool may_leave_origin = false) {
    Request req;
    req.method = "PROPFIND";
    req.url = url;
    req.body = std::string(kXmlHead) + "<D:propfind xmlns:D=\"DAV:\" xmlns:C=\"" + kCalDav +
               "\"><D:prop>" + props + "</D:prop></D:propfind>";
    req.content_type = kXmlType;
    req.headers = {{"Depth", depth}};
    req.follow_redirects = true;
    req.may_leave_origin = may_leave_origin;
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

void DavClient::set_limits(const DavLimits& limits) { impl_->limits = limits; }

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
                              origin, /*may_leave_origin=*/true);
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
        // Reached through a redirect to another origin: synced, it would get the password.
        if (auto at = parse_dav_url(ms->url); at && !may_receive_password(origin, *at)) {
          return error(DavErrorKind::kNotCalDav, "服务器转到了另一台主机（" + dav_authority(*at) +
                                                     "），请直接填写那里的地址");
        }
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
                              origin, /*may_leave_origin=*/true);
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
    auto ms = impl_->propfind(*principal, "0", "<C:calendar-home-set/>", origin,
                              /*may_leave_origin=*/true);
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
                              origin, /*may_leave_origin=*/true);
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

DavResult<DavListing> DavClient::list_etags(const std::string& list) {
  auto target = target_of(list);
  if (!target) return target.error();
  const std::string& url = target->url;
  const DavOrigin& origin = target->origin;
  auto ms = impl_->propfind(url, "1", "<D:resourcetype/><D:getetag/>", origin);
  if (!ms) return ms.error();
  if (auto elsewhere = member_elsewhere(*ms, origin)) return *elsewhere;
  DavListing out;
  std::vector<std::string> seen;
  for (const DavResponse& r : ms->responses) {
    if (same_resource(r.href, url) || same_resource(r.href, ms->url)) {
      // A server that lists only so many members says so for the collection itself.
      if (r.has_status(507)) out.complete = false;
      continue;
    }
    if (r.status != 0 && !is_success(r.status)) continue;
    if (is_collection(r)) continue;
    if (std::find(seen.begin(), seen.end(), r.href) != seen.end()) continue;
    seen.push_back(r.href);
    out.members.push_back(DavResource{r.href, r.props.etag});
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
  // An empty tag would be sent as no condition at all, which some servers take as leave to
  // overwrite whatever is there.
  if (if_match && if_match->empty()) return no_entity_tag();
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
  if (if_match.empty()) return no_entity_tag();
  auto target = target_of(href);
  if (!target) return target.error();
  Request req;
  req.method = "DELETE";
  req.url = target->url;
  req.headers = {{"If-Match", if_match}};
  auto res = impl_->send_for_success(req, target->origin);
  if (!res) return res.error();
  return std::monostate{};
}

}  // namespace lumaro
