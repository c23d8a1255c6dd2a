/*
 * Repairs, shortens and trims UTF-8 text. Repair and trimming return views into the caller's text
 * or, after a repair, into the caller's `storage`, so a result must not outlive that memory.
 */
#include "base/utf8.h"

#include <glib.h>

namespace lumaro {
namespace {

// Unicode's White_Space property.
bool is_white_space(gunichar c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

}  // namespace

std::string_view valid_utf8(std::string_view raw, std::string& storage) {
  if (g_utf8_validate_len(raw.data(), raw.size(), nullptr)) return raw;
  // GLib's check refuses an embedded NUL, so the runs between NULs are repaired one by one.
  storage.clear();
  // For "a" followed by NUL, the passes give "a", the NUL, then an empty run that ends the loop.
  for (size_t start = 0;;) {
    const size_t nul = raw.find('\0', start);
    const std::string_view run =
        raw.substr(start, nul == std::string_view::npos ? nul : nul - start);
    g_autofree char* valid = g_utf8_make_valid(run.data(), static_cast<gssize>(run.size()));
    storage += valid;
    if (nul == std::string_view::npos) return storage;
    storage += '\0';
    start = nul + 1;
  }
}

std::string utf8_excerpt(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // `text` is longer than `max_bytes` here, so text[end] exists. With "né!" (4 bytes) and a limit
  // of 2, byte 2 continues "é", so `end` steps back to 1 and the result is "n…", the mark coming
  // on top of the limit.
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "…";
}

std::string_view trim_unicode_white_space(std::string_view text) {
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  while (begin < end && is_white_space(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  // Text of white space alone has already brought `begin` to `end`, so the result is empty.
  while (end > begin) {
    const char* last = g_utf8_find_prev_char(begin, end);
    if (last == nullptr || !is_white_space(g_utf8_get_char(last))) break;
    end = last;
  }
  return {begin, static_cast<size_t>(end - begin)};
}

}  // namespace lumaro
