#include "placement.h"

namespace lumaro {

PixelPoint initial_window_position(const PixelRect& monitor, int32_t outer_width) {
  // Wrapping 32-bit arithmetic, done unsigned so that absurd inputs cannot overflow.
  const auto x = static_cast<uint32_t>(monitor.x) + static_cast<uint32_t>(monitor.width) -
                 static_cast<uint32_t>(outer_width) - 16u;
  const auto y = static_cast<uint32_t>(monitor.y) + 60u;
  return {static_cast<int32_t>(x), static_cast<int32_t>(y)};
}

}  // namespace lumaro
