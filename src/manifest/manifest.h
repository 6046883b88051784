// The compiled manifest: the application's identity and its built-in content,
// generated at build time from manifest/app.json, manifest/icons and ui/.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace drovek {

// What the toolkit reads of the identity. The rest of it (version,
// description) reaches the bundle and the packages from manifest/app.json at
// build time.
struct CompiledManifest {
  std::string_view product_name;  // "drovek server"
  std::string_view binary_name;   // "drovek-server-app"
  std::string_view identifier;    // the bundle identifier, "dev.drovek.server-app"
};

const CompiledManifest& compiled_manifest();

// Raw pixels: 8 bits per channel, red, green, blue, alpha, rows top to bottom.
struct RgbaImage {
  unsigned width;
  unsigned height;
  std::span<const uint8_t> pixels;  // width * height * 4 bytes
};

// The default icon of windows that set none of their own (32 x 32).
RgbaImage default_window_icon();

// The tray icon's template image (64 x 64): black, the artwork in alpha.
RgbaImage tray_image();

// The same artwork for panels that draw the image as it is (64 x 64): the
// spiral in white with a black outline, seen on light and dark panels alike.
RgbaImage outlined_tray_image();

// The application's own content, decompressed, by path ("/index.html");
// nothing for any other path.
std::optional<std::string> app_asset(std::string_view path);

}  // namespace drovek
