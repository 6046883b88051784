// File formats of the icon set: PNG, and the macOS and Windows icon
// containers holding PNG-encoded entries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "artwork.h"

namespace drovek::icongen {

using Bytes = std::vector<std::uint8_t>;

// Double density: 144 dots per inch, in pixels per metre.
inline constexpr unsigned kDoubleDensity = 5669;

// The image as a PNG file, RGBA, 8 bits per channel. A non-zero density adds
// a pHYs chunk saying so.
Bytes encode_png(const Image& image, unsigned pixels_per_metre = 0);

// One entry of an ICNS file: its four-character type and its PNG data.
struct IcnsEntry {
  std::string type;
  Bytes png;
};

Bytes encode_icns(const std::vector<IcnsEntry>& entries);

// One entry of an ICO file: its size in pixels (1 to 256) and its PNG data.
struct IcoEntry {
  unsigned size;
  Bytes png;
};

Bytes encode_ico(const std::vector<IcoEntry>& entries);

}  // namespace drovek::icongen
