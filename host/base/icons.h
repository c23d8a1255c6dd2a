// The application's emblem, built into the executable as PNG images.
#pragma once

#include <span>

namespace lumaro {

// 32 x 32: the default icon of every window, and the tray's fallback image.
std::span<const unsigned char> app_icon_png();
// 128 x 128: the tray image.
std::span<const unsigned char> tray_icon_png();

}  // namespace lumaro
