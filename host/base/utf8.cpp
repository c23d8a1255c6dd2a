#include "utf8.h"

#include <glib.h>

namespace lumaro {

std::string_view valid_utf8(std::string_view raw, std::string& storage) {
  if (g_utf8_validate_len(raw.data(), raw.size(), nullptr)) return raw;
  // GLib's check refuses an embedded NUL, so the runs between NULs are repaired one by one.
  storage.clear();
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

}  // namespace lumaro
