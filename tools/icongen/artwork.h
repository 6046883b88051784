// The application's artwork: a white spiral on a teal rounded square, and the
// same spiral alone for the menu-bar template image.
#pragma once

#include <cstdint>
#include <vector>

namespace drovek::icongen {

// 8 bits per channel, red, green, blue, alpha (not premultiplied), rows top to bottom.
struct Image {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<std::uint8_t> rgba;
};

// The application icon, size x size pixels.
Image render_app_icon(unsigned size);

// The tray template image, size x size pixels: every pixel black, the spiral
// in the alpha channel only.
Image render_tray_image(unsigned size);

}  // namespace drovek::icongen
