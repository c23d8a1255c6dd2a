// Sizes and positions the page gives the host, in the unit they name.
#pragma once

#include <string_view>

#include "base/result.h"
#include "bridge/bridge.h"

namespace lumaro {

// {"Logical": {a, b}} or {"Physical": {a, b}}, with the members named `first` and `second`
// ("width"/"height" or "x"/"y").
struct UnitPair {
  bool logical;
  double first, second;
};

Result<UnitPair> decode_unit_pair(const Json& args, std::string_view op, std::string_view first,
                                  std::string_view second);

// The value in logical pixels for a window at `scale`.
inline double to_logical(double value, bool logical, double scale) {
  return logical ? value : value / scale;
}

}  // namespace lumaro
