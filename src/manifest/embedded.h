// The built-in content, defined by sources that drovek-embed generates at
// build time from manifest/icons and the front-end directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace drovek::embedded {

inline constexpr unsigned kWindowIconSize = 32;
inline constexpr unsigned kTrayImageSize = 64;

// RGBA pixels, 8 bits per channel, rows top to bottom.
extern const std::uint8_t kWindowIconRgba[kWindowIconSize * kWindowIconSize * 4];
extern const std::uint8_t kTrayImageRgba[kTrayImageSize * kTrayImageSize * 4];
extern const std::uint8_t kOutlinedTrayImageRgba[kTrayImageSize * kTrayImageSize * 4];

// A file stored brotli-compressed, with its original size.
struct CompressedAsset {
  std::span<const std::uint8_t> brotli;
  std::size_t size;
};

extern const CompressedAsset kIndexHtml;

}  // namespace drovek::embedded
