/*
 * Looks up page files in a table by request path, unpacks them and names their MIME type, and
 * tells the app's own addresses from others. Lookup returns a pointer into the caller's table, so
 * the table must outlive it.
 */
#include "bridge/assets.h"

#include <brotli/decode.h>

#include "base/identity.h"

namespace lumaro {
namespace {

const EmbeddedFile* find_exact(std::span<const EmbeddedFile> table, std::string_view path) {
  for (const auto& file : table) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

const EmbeddedFile* find_asset(std::span<const EmbeddedFile> table, std::string_view path) {
  const std::string p(path);
  // "/plan" can match "/plan.html" or "/plan/index.html"; an exact entry wins over both. "/"
  // normally matches none of the three and reaches the index page through the fallback below.
  for (const std::string& candidate : {p, p + ".html", p + "/index.html"}) {
    if (const auto* file = find_exact(table, candidate)) return file;
  }
  return find_exact(table, kIndexPath);
}

std::string_view mime_type_for(std::string_view path) {
  if (ends_with(path, ".html")) return "text/html";
  if (ends_with(path, ".js")) return "text/javascript";
  if (ends_with(path, ".css")) return "text/css";
  return "application/octet-stream";
}

Result<std::string> decompress(const EmbeddedFile& file) {
  std::string out(file.size, '\0');
  // `size` goes in as the buffer's capacity and comes back as the bytes written, so output shorter
  // than the table states is refused as well as a failed decode.
  size_t size = out.size();
  const auto status = BrotliDecoderDecompress(file.packed.size(), file.packed.data(), &size,
                                              reinterpret_cast<uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || size != file.size) {
    return Error{"embedded file " + std::string(file.path) + " is damaged"};
  }
  return out;
}

bool is_app_uri(const char* uri) {
  if (uri == nullptr) return false;
  const std::string_view text(uri);
  // The slash closes the origin: without it, a longer host or a port after the same text would
  // match too.
  const std::string prefix = std::string(kPageOrigin) + "/";
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace lumaro
