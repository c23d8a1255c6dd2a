#include "window/placement.h"

namespace lumaro {
namespace {

// Where the host puts the window before the page has loaded and placed it by its own rules,
// in physical pixels from the monitor's top right corner.
constexpr uint32_t kHostPlacementRightMargin = 16;
constexpr uint32_t kHostPlacementTopMargin = 60;

}  // namespace

PixelPoint initial_window_position(const PixelRect& monitor, int32_t outer_width) {
  // Wrapping 32-bit arithmetic, done unsigned so that absurd inputs cannot overflow.
  const auto x = static_cast<uint32_t>(monitor.x) + static_cast<uint32_t>(monitor.width) -
                 static_cast<uint32_t>(outer_width) - kHostPlacementRightMargin;
  const auto y = static_cast<uint32_t>(monitor.y) + kHostPlacementTopMargin;
  return {static_cast<int32_t>(x), static_cast<int32_t>(y)};
}

}  // namespace lumaro
