// Window placement arithmetic, in physical (device) pixels.
#pragma once

#include <cstdint>

namespace lumaro {

struct PixelRect {
  int32_t x, y, width, height;
};

struct PixelPoint {
  int32_t x, y;
};

// The host's first placement: the window's right edge 16 px inside the monitor's right edge
// and its top 60 px below the monitor's top. Uses the full monitor, not its work area.
PixelPoint initial_window_position(const PixelRect& monitor, int32_t outer_width);

}  // namespace lumaro
