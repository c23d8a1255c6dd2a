// The one JSON type of the host: objects keep their members in the order they were written.
#pragma once

#include <nlohmann/json.hpp>

namespace lumaro {

using Json = nlohmann::ordered_json;

}  // namespace lumaro
