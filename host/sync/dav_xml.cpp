/*
 * Reads a WebDAV multistatus answer into plain structures, and escapes text for XML.
 * parse_multistatus parses the body with libxml2, refuses document type declarations, then walks
 * the tree: each response's propstats are merged by props_of, and the result is copied once for
 * each href, made absolute against the base. The node pointers passed between the helpers belong
 * to the parsed document, so everything kept is copied into strings before it is freed. The lookup
 * helpers accept a null node and answer with nothing, which lets calls be chained without checks.
 */
#include "sync/dav_xml.h"

#include <glib.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "sync/dav_address.h"

namespace lumaro {
namespace {

constexpr const char* kDav = "DAV:";
constexpr const char* kCalDav = "urn:ietf:params:xml:ns:caldav";

bool is_success(int status) { return status >= 200 && status < 300; }

// Matches on the namespace address and not the prefix, which each server picks for itself:
// "D:href" and "d:href" are the same element when both prefixes are bound to "DAV:".
bool is_element(const xmlNode* node, const char* ns, const char* name) {
  return node != nullptr && node->type == XML_ELEMENT_NODE && node->ns != nullptr &&
         node->ns->href != nullptr &&
         std::strcmp(reinterpret_cast<const char*>(node->ns->href), ns) == 0 &&
         std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

std::vector<const xmlNode*> children(const xmlNode* node, const char* ns, const char* name) {
  std::vector<const xmlNode*> out;
  if (node == nullptr) return out;
  for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
    if (is_element(c, ns, name)) out.push_back(c);
  }
  return out;
}

const xmlNode* child(const xmlNode* node, const char* ns, const char* name) {
  if (node == nullptr) return nullptr;
  for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
    if (is_element(c, ns, name)) return c;
  }
  return nullptr;
}

// libxml2 hands over an allocated copy of all the text below the node, which must go back through
// xmlFree. A missing node and an empty element both give an empty string.
std::string text_of(const xmlNode* node) {
  if (node == nullptr) return {};
  xmlChar* content = xmlNodeGetContent(node);
  if (content == nullptr) return {};
  std::string out(reinterpret_cast<const char*>(content));
  xmlFree(content);
  return out;
}

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDoc = std::unique_ptr<xmlDoc, DocFree>;

struct CtxtFree {
  void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};

// Replaces the parser's handler for the start of a DTD. It records the reason through _private,
// which must point to a live bool for as long as the parse runs, because a stopped parse would
// otherwise look like malformed XML.
void stop_at_dtd(void* data, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto* ctxt = static_cast<xmlParserCtxt*>(data);
  *static_cast<bool*>(ctxt->_private) = true;
  xmlStopParser(ctxt);
}

void init_xml() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

// An href that does not resolve to an http or https address is dropped, and the others keep their
// order.
std::vector<std::string> hrefs_in(const xmlNode* prop, const std::string& base) {
  std::vector<std::string> out;
  for (const xmlNode* href : children(prop, kDav, "href")) {
    auto absolute = resolve_href(base, trim_ascii_space(text_of(href)));
    if (absolute) out.push_back(std::move(*absolute));
  }
  return out;
}

// The properties of one response: each from the first 2xx propstat that holds it.
DavProps props_of(const std::vector<std::pair<int, const xmlNode*>>& propstats,
                  const std::string& base) {
  // Properties the server reports under another status count as absent: with getetag under 200 and
  // displayname under 404, the etag is read and the name stays empty.
  auto find = [&propstats](const char* ns, const char* name) -> const xmlNode* {
    for (const auto& [status, prop] : propstats) {
      if (!is_success(status)) continue;
      if (const xmlNode* p = child(prop, ns, name)) return p;
    }
    return nullptr;
  };
  DavProps props;
  const xmlNode* type = find(kDav, "resourcetype");
  props.calendar = child(type, kCalDav, "calendar") != nullptr;
  props.collection = child(type, kDav, "collection") != nullptr;
  props.displayname = trim_ascii_space(text_of(find(kDav, "displayname")));
  // A set that is present but empty still assigns an empty list, which takes_todos refuses; a set
  // that is absent leaves components unset, which it accepts.
  if (const xmlNode* set = find(kCalDav, "supported-calendar-component-set")) {
    std::vector<std::string> names;
    for (const xmlNode* comp : children(set, kCalDav, "comp")) {
      xmlChar* name = xmlGetProp(comp, reinterpret_cast<const xmlChar*>("name"));
      // A comp without a name attribute gives null and is skipped. The name is an allocated copy,
      // freed once it has been copied.
      if (name != nullptr) names.emplace_back(reinterpret_cast<const char*>(name));
      xmlFree(name);
    }
    props.components = std::move(names);
  }
  props.principals = hrefs_in(find(kDav, "current-user-principal"), base);
  props.homes = hrefs_in(find(kCalDav, "calendar-home-set"), base);
  props.etag = trim_ascii_space(text_of(find(kDav, "getetag")));
  // Calendar data is kept exactly as sent, not trimmed like the other values, and is assigned only
  // when the element is there.
  if (const xmlNode* data = find(kCalDav, "calendar-data")) props.calendar_data = text_of(data);
  return props;
}

}  // namespace

// Looks at the response's own status and at those of its propstats, so a 404 given for a single
// property matches too.
bool DavResponse::has_status(int wanted) const {
  if (status == wanted) return true;
  return std::find(propstat_statuses.begin(), propstat_statuses.end(), wanted) !=
         propstat_statuses.end();
}

const DavResponse* Multistatus::find(const std::string& self) const {
  for (const DavResponse& r : responses) {
    if (same_resource(r.href, self)) return &r;
  }
  // A lone response is taken to be about the address asked for, even if the server spells it
  // differently. With several and no match there is no telling, so the answer is null. The pointer
  // is into responses and lasts only while that vector is unchanged.
  return responses.size() == 1 ? &responses.front() : nullptr;
}

// Reads the three digits after the first space: "HTTP/1.1 207 Multi-Status" builds 2, 20, 207.
// Anything shorter or not numeric gives 0, which is_success rejects, so a propstat without a
// readable status contributes no properties.
int parse_status_line(std::string_view line) {
  const std::string trimmed = trim_ascii_space(line);
  const size_t space = trimmed.find(' ');
  if (space == std::string::npos) return 0;
  int status = 0;
  size_t i = space + 1;
  for (int digits = 0; digits < 3; ++digits, ++i) {
    if (i >= trimmed.size() || !g_ascii_isdigit(trimmed[i])) return 0;
    status = status * 10 + (trimmed[i] - '0');
  }
  return status;
}

Result<Multistatus> parse_multistatus(const std::string& body, const std::string& base) {
  if (body.empty()) return Error{"the answer is empty"};
  // The parser takes the length as an int, so a longer body would not survive the cast below.
  if (body.size() > static_cast<size_t>(INT_MAX)) return Error{"the answer is too long"};
  init_xml();
  std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt(xmlNewParserCtxt());
  if (!ctxt) return Error{"no memory for the parser"};
  // No answer has a reason for a DTD: parsing stops at its declaration, before any entity in it
  // is declared, let alone expanded.
  bool has_dtd = false;
  ctxt->_private = &has_dtd;
  ctxt->sax->internalSubset = stop_at_dtd;
  // XML_PARSE_HUGE lifts the 10 MB limit on one text node, which a to-do with an attachment
  // passes; the client caps the whole answer's size before it gets here. Entities are never
  // substituted (no XML_PARSE_NOENT) and nothing is loaded from the network.
  XmlDoc doc(xmlCtxtReadMemory(
      ctxt.get(), body.data(), static_cast<int>(body.size()), nullptr, nullptr,
      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE));
  // Tested before the null document, since a parse stopped at the DTD may leave no document and
  // would then be reported as malformed.
  if (has_dtd || (doc && (doc->intSubset != nullptr || doc->extSubset != nullptr))) {
    return Error{"the answer has a document type declaration"};
  }
  if (!doc) return Error{"the answer is not well-formed XML"};
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!is_element(root, kDav, "multistatus")) return Error{"the answer is no DAV:multistatus"};
  Multistatus ms;
  ms.url = base;
  if (const xmlNode* token = child(root, kDav, "sync-token")) {
    ms.sync_token = trim_ascii_space(text_of(token));
  }
  for (const xmlNode* response : children(root, kDav, "response")) {
    DavResponse r;
    if (const xmlNode* status = child(response, kDav, "status")) {
      r.status = parse_status_line(text_of(status));
    }
    std::vector<std::pair<int, const xmlNode*>> propstats;
    for (const xmlNode* propstat : children(response, kDav, "propstat")) {
      const int status = parse_status_line(text_of(child(propstat, kDav, "status")));
      propstats.emplace_back(status, child(propstat, kDav, "prop"));
      r.propstat_statuses.push_back(status);
    }
    r.props = props_of(propstats, base);
    // A response may name several hrefs with one status.
    for (const xmlNode* href : children(response, kDav, "href")) {
      const std::string text = trim_ascii_space(text_of(href));
      // An empty reference resolves to the base itself, so a blank href would pass for the
      // collection.
      if (text.empty()) continue;
      auto absolute = resolve_href(base, text);
      if (!absolute) continue;
      DavResponse copy = r;
      copy.href = std::move(*absolute);
      ms.responses.push_back(std::move(copy));
    }
  }
  return ms;
}

bool takes_todos(const DavProps& props) {
  if (!props.components) return true;
  return std::any_of(
      props.components->begin(), props.components->end(),
      [](const std::string& name) { return g_ascii_strcasecmp(name.c_str(), "VTODO") == 0; });
}

std::string xml_escape(std::string_view text) {
  std::string valid(text);
  // Invalid bytes are replaced first, because one of them would make the whole request body
  // ill-formed.
  if (!g_utf8_validate(valid.data(), static_cast<gssize>(valid.size()), nullptr)) {
    g_autofree char* fixed = g_utf8_make_valid(valid.data(), static_cast<gssize>(valid.size()));
    valid = fixed;
  }
  std::string out;
  out.reserve(valid.size());
  for (const char ch : valid) {
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        // XML 1.0 allows no other control characters, not even as references, so they are dropped.
        // The test uses the unsigned value: as a signed char, the bytes of a non-ASCII letter
        // would be negative and be dropped too.
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') break;
        out.push_back(ch);
    }
  }
  return out;
}

}  // namespace lumaro
