// The community page, opened in the user's browser.
#pragma once

#include <string_view>

namespace lumaro {

// Set at build time (the LUMARO_COMMUNITY_URL cache variable).
std::string_view community_address();

// Starts `xdg-open` from the search path with the community address, without waiting for it.
// If it cannot be started, nothing happens.
void open_community_page();

}  // namespace lumaro
