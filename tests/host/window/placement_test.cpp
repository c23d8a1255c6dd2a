/*
 * Checks the window's first position, which is worked out from the monitor's rectangle and the
 * window's outer width.
 */
#include "window/placement.h"

#include <gtest/gtest.h>

namespace lumaro {
namespace {

TEST(InitialPlacement, RightEdgeSixteenInsideAndSixtyBelowTheTop) {
  struct {
    const char* name;
    PixelRect monitor;
    int32_t outer_width;
    PixelPoint expected;
  } cases[] = {
      {"1920x1080 at scale 1", {0, 0, 1920, 1080}, 480, {1424, 60}},
      // The 16 and 60 are physical pixels, not scaled with the monitor.
      {"3840x2160 at scale 2", {0, 0, 3840, 2160}, 960, {2864, 60}},
      {"second monitor to the right", {1920, 0, 1280, 1024}, 480, {2704, 60}},
      {"monitor above and left of the origin", {-1280, -200, 1280, 1024}, 480, {-496, -140}},
  };
  for (const auto& c : cases) {
    // The monitor's own origin counts too: for the one above and left, x is -1280 + 1280 - 480 -
    // 16 = -496 and y is -200 + 60 = -140.
    const PixelPoint at = initial_window_position(c.monitor, c.outer_width);
    EXPECT_EQ(at.x, c.expected.x) << c.name;
    EXPECT_EQ(at.y, c.expected.y) << c.name;
  }
}

}  // namespace
}  // namespace lumaro
