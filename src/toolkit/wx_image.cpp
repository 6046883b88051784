/*
 * Splits interleaved four-byte pixels into the separate colour and alpha planes that wxImage
 * keeps, and wraps the result as a bitmap or, by way of that bitmap, an icon.
 */
#include "toolkit/wx_image.h"

#include <wx/image.h>

namespace drovek::toolkit {

wxBitmap to_bitmap(const RgbaImage& image, std::optional<wxColour> ink) {
  wxImage out(static_cast<int>(image.width), static_cast<int>(image.height), false);
  out.InitAlpha();
  unsigned char* rgb = out.GetData();
  unsigned char* alpha = out.GetAlpha();
  // Pixel 2 reads source bytes 8 to 11 and writes rgb[6] to rgb[8] and alpha[2].
  for (size_t i = 0, n = size_t{image.width} * image.height; i < n; ++i) {
    rgb[3 * i] = ink ? ink->Red() : image.pixels[4 * i];
    rgb[3 * i + 1] = ink ? ink->Green() : image.pixels[4 * i + 1];
    rgb[3 * i + 2] = ink ? ink->Blue() : image.pixels[4 * i + 2];
    alpha[i] = image.pixels[4 * i + 3];
  }
  return wxBitmap(out);
}

wxIcon to_icon(const RgbaImage& image) {
  wxIcon icon;
  icon.CopyFromBitmap(to_bitmap(image));
  return icon;
}

}  // namespace drovek::toolkit
