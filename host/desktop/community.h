// The community page, opened in the user's browser.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "bridge/bridge.h"

namespace lumaro {

// Set at build time (the LUMARO_COMMUNITY_URL cache variable).
std::string_view community_address();

// Opens a web address in the user's browser, without waiting; failures are ignored.
using OpenUri = std::function<void(const std::string& uri)>;

// Starts `xdg-open` from the search path with `uri`, without waiting for it. If it cannot be
// started, nothing happens.
void open_with_xdg_open(const std::string& uri);

class Community : public Facility {
 public:
  explicit Community(OpenUri open_uri) : open_uri_(std::move(open_uri)) {}

  void open_community_page() const { open_uri_(std::string(community_address())); }

  // Adds open_community_cmd to the bridge.
  void register_operations(Bridge& bridge) override;

 private:
  OpenUri open_uri_;
};

}  // namespace lumaro
