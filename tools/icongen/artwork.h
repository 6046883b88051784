// The application's artwork: a white spiral on a teal rounded square, and the
// same spiral alone for the menu-bar template image, for panels that tint
// nothing (outlined, as an image and as a scalable icon) and as a symbolic
// icon that panels recolour.
#pragma once

#include <cstdint>
#include <string>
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

// The tray image for panels of any colour that draw it as it is: the spiral
// in white with a black outline, so that one of the two stands out on a
// light panel and on a dark one alike.
Image render_outlined_tray_image(unsigned size);

// The application icon as a scalable SVG icon.
std::string render_app_svg();

// The outlined tray image as a scalable SVG icon, 16 x 16, drawn as it is:
// the same white spiral with the same black outline.
std::string render_outlined_tray_svg();

// The tray image as a symbolic SVG icon, 16 x 16: the spiral's outline as one
// filled path, which panels fill in the colour of their text.
std::string render_symbolic_svg();

}  // namespace drovek::icongen
