/*
 * Serves the program's embedded page files to the web view through a URI scheme of its own. A
 * request's path is looked up in the embedded table, the file is decompressed once into a cache
 * held by the web context, and the bytes are streamed back with their MIME type. The scheme must
 * be registered on the view's context before the index page is loaded. The crash page is a string
 * in the program and needs none of this.
 */
#include "window/page_scheme.h"

#include <map>
#include <string>

#include "base/identity.h"
#include "bridge/assets.h"

namespace lumaro {
namespace {

constexpr char kCrashLoopPage[] =
    "<!doctype html><html lang='zh-CN'><meta charset='utf-8'><body style='margin:0;"
    "background:transparent'><div style='margin:0;height:100vh;border-radius:16px;"
    "background:rgba(30,30,40,.88);color:#ff7676;font:13px system-ui,sans-serif;"
    "padding:20px;box-sizing:border-box'>页面多次意外退出，请重新启动 Lumaro。</div></body></html>";

// The decompressed page files, each made on its first request. The web context owns it: the
// scheme's handler frees it with the context.
class PageFiles {
 public:
  PageFiles() = default;
  PageFiles(const PageFiles&) = delete;
  PageFiles& operator=(const PageFiles&) = delete;
  ~PageFiles() {
    for (auto& [file, bytes] : cache_) g_bytes_unref(bytes);
  }

  // The file's bytes, or null when they cannot be decompressed.
  GBytes* bytes_of(const EmbeddedFile& file) {
    // The key is the table entry's address, not its path, so entries must stay in place while the
    // cache lives.
    if (auto it = cache_.find(&file); it != cache_.end()) return it->second;
    auto raw = decompress(file);
    // A failure is not cached, so the next request for the file tries again.
    if (!raw) return nullptr;
    auto* owned = new std::string(std::move(raw).value());
    // The bytes borrow the string's buffer without copying; the string is deleted when the last
    // reference goes, which may be a response stream's and not the cache's.
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer s) { delete static_cast<std::string*>(s); },
        owned);
    cache_.emplace(&file, bytes);
    return bytes;
  }

 private:
  std::map<const EmbeddedFile*, GBytes*> cache_;
};

void serve_page_file(WebKitURISchemeRequest* request, gpointer data) {
  auto* files = static_cast<PageFiles*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const EmbeddedFile* file = find_asset(embedded_files(), path ? path : "/");
  GBytes* bytes = file ? files->bytes_of(*file) : nullptr;
  // An unknown path and a failed decompression end in the same not-found error; every request must
  // be finished one way or the other.
  if (bytes == nullptr) {
    g_autoptr(GError) error =
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page file for %s", path ? path : "");
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  const std::string mime(mime_type_for(file->path));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  // Without headers of its own, a scheme response shows no Content-Type to the page's fetch.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context) {
  const std::string scheme(kUriScheme);
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), serve_page_file, new PageFiles,
      [](gpointer files) { delete static_cast<PageFiles*>(files); });
  // WebKit then treats the scheme like HTTPS, for instance when it judges mixed content.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), scheme.c_str());
}

void load_index_page(WebKitWebView* view) {
  webkit_web_view_load_uri(view, std::string(kIndexUri).c_str());
}

void load_crash_page(WebKitWebView* view) {
  // The text is shown under the index page's address, though that page is not loaded.
  webkit_web_view_load_alternate_html(view, kCrashLoopPage, std::string(kIndexUri).c_str(),
                                      nullptr);
}

}  // namespace lumaro
