#include "manifest/manifest.h"

#include <brotli/decode.h>

#include "common/log.h"
#include "manifest/embedded.h"

namespace drovek {
namespace {

std::string decompress(const embedded::CompressedAsset& asset) {
  std::string out(asset.size, '\0');
  size_t size = out.size();
  const auto result = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &size,
                                              reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size) {
    fatal("built-in page does not decompress");
  }
  return out;
}

}  // namespace

RgbaImage default_window_icon() {
  return {embedded::kWindowIconSize, embedded::kWindowIconSize, embedded::kWindowIconRgba};
}

RgbaImage tray_image() {
  return {embedded::kTrayImageSize, embedded::kTrayImageSize, embedded::kTrayImageRgba};
}

RgbaImage outlined_tray_image() {
  return {embedded::kTrayImageSize, embedded::kTrayImageSize, embedded::kOutlinedTrayImageRgba};
}

std::optional<std::string> app_asset(std::string_view path) {
  if (path != "/index.html") return std::nullopt;
  return decompress(embedded::kIndexHtml);
}

}  // namespace drovek
