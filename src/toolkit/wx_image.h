// Raw pixels of the compiled manifest as wxWidgets images.
#pragma once

#include <wx/bitmap.h>
#include <wx/icon.h>

#include "manifest/manifest.h"

namespace drovek::toolkit {

wxBitmap to_bitmap(const RgbaImage& image);
wxIcon to_icon(const RgbaImage& image);

}  // namespace drovek::toolkit
