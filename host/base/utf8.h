// Text from outside (SQLite values, command lines) made valid UTF-8 before it travels on.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumaro {

// `raw` with every invalid sequence replaced by U+FFFD. NUL is valid text here, so each run
// between NULs is checked on its own. Returns `raw` itself when it is valid, else the repaired
// text, kept in `storage`.
std::string_view valid_utf8(std::string_view raw, std::string& storage);

inline std::string valid_utf8(std::string_view raw) {
  std::string storage;
  return std::string(valid_utf8(raw, storage));
}

// The start of `text` for quoting in a message: at most `max_bytes`, cut between UTF-8
// characters, with "…" when something was cut.
std::string utf8_excerpt(std::string_view text, std::size_t max_bytes);

// `text` without leading and trailing Unicode White_Space. REQUIRES: valid UTF-8
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace lumaro
