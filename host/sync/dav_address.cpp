/*
 * Turns http and https addresses into one canonical spelling so that they can be compared as text,
 * and decides where requests and the password may go. parse_dav_url does the checking and
 * normalising, and dav_url_text writes the parts back out. resolve_href joins a reference to its
 * base first, then takes the same path. The comparison and origin helpers do no normalising of
 * their own, so they need values that have been through parsing. Nothing here keeps state or
 * touches the network.
 */
#include "sync/dav_address.h"

#include <gio/gio.h>

#include <cstring>

namespace lumaro {
namespace {

int default_port(const std::string& scheme) { return scheme == "https" ? 443 : 80; }

// Bytes from 0x80 up pass, so an international name in UTF-8 is accepted. ':' and '%' pass only in
// a host that holds a colon, which is taken as IPv6: "fe80::1%eth0" is valid, "a%b" is not.
bool valid_host(const std::string& host) {
  if (host.empty()) return false;
  const bool ipv6 = host.find(':') != std::string::npos;
  for (const char ch : host) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80 || g_ascii_isalnum(static_cast<gchar>(c))) continue;
    if (c == '-' || c == '.' || c == '_') continue;
    if (ipv6 && (c == ':' || c == '%')) continue;
    return false;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_pchar(unsigned char c) {
  if (g_ascii_isalnum(static_cast<gchar>(c))) return true;
  // strchr also matches the terminating NUL of its string, so without the zero test a decoded
  // "%00" would count as a plain path character.
  return c != 0 && std::strchr("-._~!$&'()*+,;=:@", c) != nullptr;
}

// One form for each path: every segment decoded, then encoded again where RFC 3986 asks, so
// "%7Euser", "~user" and "%7euser" are the same, while an encoded "/" stays encoded.
std::string canonical_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  size_t start = 0;
  // Splitting comes before decoding, so the '/' from "a%2fb" is inside a segment and is written
  // back as "%2F". A trailing slash leads to one more, empty segment, which keeps "/a/" distinct
  // from "/a".
  while (true) {
    const size_t slash = path.find('/', start);
    const std::string segment = percent_decode(
        path.substr(start, slash == std::string_view::npos ? path.npos : slash - start));
    for (const char ch : segment) {
      const auto c = static_cast<unsigned char>(ch);
      if (is_pchar(c)) {
        out.push_back(ch);
      } else {
        out.push_back('%');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
      }
    }
    if (slash == std::string_view::npos) break;
    out.push_back('/');
    start = slash + 1;
  }
  return out;
}

std::string_view without_slash(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return url;
}

}  // namespace

std::string trim_ascii_space(std::string_view text) {
  const char* space = " \t\r\n";
  const size_t first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(space);
  return std::string(text.substr(first, last - first + 1));
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Needs two characters after the '%': "%41" gives 4 * 16 + 1 = 65, 'A', while a final "%4" is
    // copied as it stands. Decoded output is not scanned again, so "%2541" becomes "%41" and not
    // "A".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::optional<DavUrl> parse_dav_url(const std::string& text) {
  // G_URI_FLAGS_ENCODED keeps the escapes in the path; decoded here, an escaped slash could no
  // longer be told from a separator in canonical_path.
  g_autoptr(GUri) uri = g_uri_parse(
      text.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE),
      nullptr);
  if (uri == nullptr) return std::nullopt;
  DavUrl url;
  const char* scheme = g_uri_get_scheme(uri);
  if (scheme == nullptr) return std::nullopt;
  g_autofree char* lower_scheme = g_ascii_strdown(scheme, -1);
  url.scheme = lower_scheme;
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
  const char* host = g_uri_get_host(uri);
  if (host == nullptr) return std::nullopt;
  g_autofree char* lower_host = g_ascii_strdown(host, -1);
  url.host = lower_host;
  if (!valid_host(url.host)) return std::nullopt;
  url.port = g_uri_get_port(uri);
  if (url.port == 0) return std::nullopt;  // no server listens there
  if (url.port < 0) url.port = default_port(url.scheme);
  const char* path = g_uri_get_path(uri);
  url.path = canonical_path(path != nullptr ? path : "");
  if (url.path.empty()) url.path = "/";
  if (url.path.front() != '/') return std::nullopt;
  // An empty query is not the same as none: "/a?" keeps its question mark through has_query.
  if (const char* query = g_uri_get_query(uri)) {
    url.query = query;
    url.has_query = true;
  }
  return url;
}

std::string dav_authority(const DavUrl& url) {
  std::string out;
  if (url.host.find(':') != std::string::npos) {
    // An IPv6 zone ("fe80::1%eth0") is written with its '%' escaped, or it reads back as no
    // address.
    out = "[";
    for (const char c : url.host) {
      if (c == '%') {
        out += "%25";
      } else {
        out.push_back(c);
      }
    }
    out += "]";
  } else {
    out = url.host;
  }
  // The default depends on the scheme: 443 is left out for https but written for http.
  if (url.port != default_port(url.scheme)) out += ":" + std::to_string(url.port);
  return out;
}

std::string dav_url_text(const DavUrl& url) {
  std::string out = url.scheme + "://" + dav_authority(url) + url.path;
  if (url.has_query) out += "?" + url.query;
  return out;
}

std::string dav_request_target(const DavUrl& url) {
  return url.has_query ? url.path + "?" + url.query : url.path;
}

std::optional<std::string> canonical_dav_url(const std::string& text) {
  auto url = parse_dav_url(text);
  if (!url) return std::nullopt;
  return dav_url_text(*url);
}

// The base's last slash matters: "x.ics" against "/cal/a/" gives "/cal/a/x.ics", against "/cal/a"
// it gives "/cal/x.ics". An absolute href replaces the base, host included, so the result may lie
// on another origin.
std::optional<std::string> resolve_href(const std::string& base, const std::string& href) {
  g_autofree char* joined =
      g_uri_resolve_relative(base.c_str(), href.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (joined == nullptr) return std::nullopt;
  return canonical_dav_url(joined);
}

std::string with_slash(std::string url) {
  if (url.empty() || url.back() != '/') url.push_back('/');
  return url;
}

bool same_resource(std::string_view a, std::string_view b) {
  return without_slash(a) == without_slash(b);
}

bool is_collection_href(std::string_view href) { return !href.empty() && href.back() == '/'; }

std::string last_segment(std::string_view url) {
  const std::string_view trimmed = without_slash(url);
  const size_t slash = trimmed.rfind('/');
  const std::string_view segment =
      slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  std::string decoded = percent_decode(segment);
  if (!g_utf8_validate(decoded.data(), static_cast<gssize>(decoded.size()), nullptr)) {
    g_autofree char* valid = g_utf8_make_valid(decoded.data(), static_cast<gssize>(decoded.size()));
    decoded = valid;
  }
  return decoded;
}

bool is_loopback_host(const std::string& host) {
  if (host == "localhost" || host == "localhost.") return true;
  g_autoptr(GInetAddress) address = g_inet_address_new_from_string(host.c_str());
  return address != nullptr && g_inet_address_get_is_loopback(address);
}

bool allows_plain_http(const DavUrl& url) {
  return url.scheme != "http" || is_loopback_host(url.host);
}

DavOrigin dav_origin(const DavUrl& url) { return DavOrigin{url.scheme, url.host, url.port}; }

bool may_request(const DavOrigin& origin, const DavUrl& to) {
  if (!allows_plain_http(to)) return false;
  // Covers what the first test lets through: an https origin may not drop to http even on
  // loopback.
  return !(origin.scheme == "https" && to.scheme == "http");
}

// Stricter than may_request: a redirect from port 443 to 8443 on the same host may be followed,
// but without the password.
bool may_receive_password(const DavOrigin& origin, const DavUrl& to) {
  return dav_origin(to) == origin;
}

}  // namespace lumaro
