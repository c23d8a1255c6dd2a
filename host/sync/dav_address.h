// Addresses for the CalDAV client: one canonical form for every URL and href, and the rules for
// where a request may go and which server may receive the account's password.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumaro {

// An http(s) address in its one canonical form.
struct DavUrl {
  std::string scheme;  // "http" or "https"
  std::string host;    // lower case, IPv6 without brackets
  int port = 0;        // always set: the scheme's default when the address names none
  std::string path;    // starts with "/", every segment percent-encoded the one way
  std::string query;   // percent-encoded, without "?"; empty when none
  bool has_query = false;
};

// Reads an absolute http(s) address: the scheme and host lower-cased, userinfo and fragment
// dropped, dot segments removed, each path segment decoded and encoded again so that "%7E",
// "%7e" and "~" are one spelling. nullopt for anything else: another scheme, no host, a host
// with characters no host has, a port out of range, a '%' that escapes nothing.
std::optional<DavUrl> parse_dav_url(const std::string& text);

// The address as text: the port only when it is not the scheme's default, IPv6 in brackets.
std::string dav_url_text(const DavUrl& url);

// "host" or "host:port" (the port only when not the default), IPv6 in brackets.
std::string dav_authority(const DavUrl& url);

// What goes on the request line: the path, and "?query" when there is one.
std::string dav_request_target(const DavUrl& url);

// parse_dav_url then dav_url_text: the canonical spelling of an absolute address.
std::optional<std::string> canonical_dav_url(const std::string& text);

// `href` (a path, a relative reference or an absolute address) read against the absolute
// `base`, dot segments removed, in canonical form.
std::optional<std::string> resolve_href(const std::string& base, const std::string& href);

// `text` without the spaces, tabs and line ends around it, as addresses are pasted and as XML
// lays hrefs and tags out.
std::string trim_ascii_space(std::string_view text);

// Decodes the %XX escapes of `text`; a '%' not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// The address ending in "/".
std::string with_slash(std::string url);

// Whether two canonical addresses name one resource: a collection may be spelt with or without
// its last slash.
bool same_resource(std::string_view a, std::string_view b);

// Whether a canonical href names a collection (ends in "/").
bool is_collection_href(std::string_view href);

// The last path segment, unescaped, as valid UTF-8: a list's name when it has none.
std::string last_segment(std::string_view url);

// localhost, 127.0.0.0/8 and ::1.
bool is_loopback_host(const std::string& host);

// Plain http only to this machine: the password and the tasks cross no network in clear.
bool allows_plain_http(const DavUrl& url);

// Whose server an address is: the account's password goes only to its origin.
struct DavOrigin {
  std::string scheme;
  std::string host;
  int port = 0;
  bool operator==(const DavOrigin&) const = default;
};

DavOrigin dav_origin(const DavUrl& url);

// Whether a request for a call on `origin` may go to `to`, as given or after a redirect:
// plain http only to this machine, and never from https down to http.
bool may_request(const DavOrigin& origin, const DavUrl& to);

// Whether `to` may receive the password of the account at `origin`: only its own origin, not
// another name for the same machine, another port or another scheme.
bool may_receive_password(const DavOrigin& origin, const DavUrl& to);

}  // namespace lumaro
