// The page files built into the executable, and how a request path finds one of them.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lumaro {

// One Brotli-compressed page file, keyed by its URL path ("/index.html").
struct EmbeddedFile {
  std::string_view path;
  std::span<const unsigned char> packed;
  std::size_t size;  // decompressed
};

// The table generated at build time from the built page.
std::span<const EmbeddedFile> embedded_files();

inline constexpr std::string_view kIndexPath = "/index.html";

// The entry for request path P: P, else P + ".html", else P + "/index.html", else the index
// page. Returns null only when the table holds no index page either.
const EmbeddedFile* find_asset(std::span<const EmbeddedFile> table, std::string_view path);

// MIME type by the file name's extension.
std::string_view mime_type_for(std::string_view path);

// The file's original bytes.
Result<std::string> decompress(const EmbeddedFile& file);

// True for an address of the app's own page: the lumaro scheme on host "localhost", nothing
// else (no other host, port or user part). Null is no address.
bool is_app_uri(const char* uri);

}  // namespace lumaro
