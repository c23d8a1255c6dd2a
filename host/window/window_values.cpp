/*
 * Decodes the one-key object under `value` into a UnitPair. The checks go from the outer shape
 * inwards, and every failure gives the same message, built once from the two member names.
 */
#include "window/window_values.h"

#include <cmath>

namespace lumaro {

Result<UnitPair> decode_unit_pair(const Json& args, std::string_view op, std::string_view first,
                                  std::string_view second) {
  const std::string expected = "{Logical|Physical: {" + std::string(first) + ", " +
                               std::string(second) + "}} with finite numbers";
  const auto value = args.find("value");
  // Exactly one key: a value naming both units is refused, since neither could be preferred.
  if (value == args.end() || !value->is_object() || value->size() != 1) {
    return invalid_argument("value", op, expected);
  }
  const auto member = value->begin();
  const std::string& unit = member.key();
  const Json& pair = member.value();
  if ((unit != "Logical" && unit != "Physical") || !pair.is_object()) {
    return invalid_argument("value", op, expected);
  }
  const auto a = pair.find(first), b = pair.find(second);
  if (a == pair.end() || b == pair.end() || !a->is_number() || !b->is_number() ||
      !std::isfinite(a->get<double>()) || !std::isfinite(b->get<double>())) {
    return invalid_argument("value", op, expected);
  }
  // Other members of the pair are ignored: {"Logical": {"width": 800, "height": 600, "z": 1}}
  // gives {true, 800, 600}.
  return UnitPair{unit == "Logical", a->get<double>(), b->get<double>()};
}

}  // namespace lumaro
