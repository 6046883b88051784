// Raw pixels of the compiled manifest as wxWidgets images.
#pragma once

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/icon.h>

#include <optional>

#include "manifest/manifest.h"

namespace drovek::toolkit {

// With `ink`, every pixel takes that colour and keeps its alpha: a template
// image drawn where the system does not tint templates itself.
wxBitmap to_bitmap(const RgbaImage& image, std::optional<wxColour> ink = std::nullopt);
wxIcon to_icon(const RgbaImage& image);

}  // namespace drovek::toolkit
