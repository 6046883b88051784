/*
 * Compares the images, page and identity compiled into the program with the files on disk, and
 * checks the icon files against their container formats. A file is read whole, then goes either
 * through libpng, which turns it into RGBA bytes, or through small big- and little-endian readers
 * that walk the PNG, ICNS and ICO layouts by hand. Those readers check no bounds, so their callers
 * first make sure that enough bytes are there. The tests share no state and read their files anew,
 * so they can run in any order.
 */
#include "manifest/manifest.h"

#include <gtest/gtest.h>
#include <png.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/text.h"

namespace drovek {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes read_file(const std::string& path) {
  // A file that cannot be opened fails the test but does not stop it: the caller goes on with an
  // empty result.
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Bytes icon_file(const std::string& name) {
  return read_file(DROVEK_ICONS_DIR "/" + name);
}

// Tightly packed rows, four bytes a pixel. A PNG whose header is refused leaves all of this at its
// defaults, so its size reads as 0 by 0.
struct Decoded {
  bool ok = false;
  unsigned width = 0;
  unsigned height = 0;
  Bytes rgba;
};

// Decodes a whole PNG (every chunk checked) to 8-bit RGBA.
Decoded decode_png(const std::uint8_t* data, size_t size) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) return {};
  // The format has to be set before PNG_IMAGE_SIZE, which computes the buffer from it: 32 by 32
  // pixels at four bytes each give 4096.
  image.format = PNG_FORMAT_RGBA;
  Decoded out{true, image.width, image.height, Bytes(PNG_IMAGE_SIZE(image))};
  // When the pixel data turns out bad, ok becomes false although width and height keep what the
  // header said. The row stride of 0 asks for rows without padding.
  out.ok = png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) != 0;
  return out;
}

Decoded decode_png(const Bytes& file) {
  return decode_png(file.data(), file.size());
}

// Each byte is widened before its shift, since a plain byte would become a signed int and 24
// places could overflow it. The bytes 00 00 16 25 give 0x1625, which is 5669.
std::uint32_t be32(const Bytes& b, size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
         std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

std::uint32_t le16(const Bytes& b, size_t at) {
  return b[at] | std::uint32_t{b[at + 1]} << 8;
}

std::uint32_t le32(const Bytes& b, size_t at) {
  return le16(b, at) | le16(b, at + 2) << 16;
}

// The data of the PNG file's first chunk of the given type, or nothing.
Bytes png_chunk(const Bytes& file, std::string_view type) {
  // Skips the 8-byte signature. A chunk is its length, type, data and checksum, 12 bytes besides
  // the data, so a first chunk with 13 bytes of data puts the next one at 8 + 12 + 13 = 33.
  for (size_t at = 8; at + 12 <= file.size(); at += 12 + be32(file, at)) {
    // A length that runs past the end of the file stops the walk before any of its data is copied.
    if (at + 12 + be32(file, at) > file.size()) break;
    if (std::string_view(reinterpret_cast<const char*>(&file[at + 4]), 4) == type) {
      return Bytes(file.begin() + at + 8, file.begin() + at + 8 + be32(file, at));
    }
  }
  return {};
}

TEST(CompiledImages, HoldTheCommittedPngsAsRawPixels) {
  const struct {
    RgbaImage image;
    const char* file;
    unsigned size;
  } cases[] = {{default_window_icon(), "32x32.png", 32},
               {tray_image(), "tray.png", 64},
               {outlined_tray_image(), "tray-outlined.png", 64}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.image.width, c.size) << c.file;
    EXPECT_EQ(c.image.height, c.size) << c.file;
    ASSERT_EQ(c.image.pixels.size(), c.size * c.size * 4) << c.file;
    const Decoded png = decode_png(icon_file(c.file));
    ASSERT_TRUE(png.ok) << c.file;
    // With both ends given, std::equal also compares the lengths, so a PNG of another size fails
    // here instead of being read out of bounds.
    EXPECT_TRUE(
        std::equal(png.rgba.begin(), png.rgba.end(), c.image.pixels.begin(), c.image.pixels.end()))
        << c.file;
  }
}

TEST(CompiledImages, TrayImageIsBlackWithTheArtworkInAlpha) {
  const RgbaImage tray = tray_image();
  bool transparent = false, opaque = false, smoothed = false;
  for (size_t i = 0; i < tray.pixels.size(); i += 4) {
    // The three channels ORed together are 0 only if each one is.
    ASSERT_EQ(tray.pixels[i] | tray.pixels[i + 1] | tray.pixels[i + 2], 0) << "pixel " << i / 4;
    const std::uint8_t alpha = tray.pixels[i + 3];
    transparent |= alpha == 0;
    opaque |= alpha == 255;
    smoothed |= alpha != 0 && alpha != 255;
  }
  EXPECT_TRUE(transparent);
  EXPECT_TRUE(opaque);
  EXPECT_TRUE(smoothed);
}

TEST(CompiledImages, OutlinedTrayImageIsWhiteOnBlackInGreysOnly) {
  const RgbaImage tray = outlined_tray_image();
  bool white = false, black = false;
  for (size_t i = 0; i < tray.pixels.size(); i += 4) {
    const std::uint8_t* p = &tray.pixels[i];
    ASSERT_TRUE(p[0] == p[1] && p[1] == p[2]) << "pixel " << i / 4;
    white |= p[0] == 255 && p[3] == 255;
    black |= p[0] == 0 && p[3] == 255;
  }
  EXPECT_TRUE(white);
  EXPECT_TRUE(black);
  const unsigned last = tray.width - 1;
  // The corners must be fully transparent. Using `last` for both axes relies on the image being
  // square; at 64 pixels the last corner's alpha is byte 4095 * 4 + 3 = 16383.
  for (auto [x, y] : {std::pair{0u, 0u}, {last, 0u}, {0u, last}, {last, last}}) {
    EXPECT_EQ(tray.pixels[(y * tray.width + x) * 4 + 3], 0) << x << "," << y;
  }
}

TEST(CompiledImages, WindowIconIsAWhiteSpiralOnATealRoundedSquare) {
  const RgbaImage icon = default_window_icon();
  const auto pixel = [&](unsigned x, unsigned y) {
    const std::uint8_t* p = &icon.pixels[(y * icon.width + x) * 4];
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  const unsigned last = icon.width - 1;
  for (auto [x, y] : {std::pair{0u, 0u}, {last, 0u}, {0u, last}, {last, last}}) {
    EXPECT_EQ(pixel(x, y)[3], 0) << x << "," << y;
  }
  // Looks only at the middle half, columns and rows 8 to 23 of 32, and needs one exact, opaque
  // match of each colour; smoothed edge pixels in between match neither.
  bool teal = false, white = false;
  for (unsigned y = icon.height / 4; y < icon.height * 3 / 4; ++y) {
    for (unsigned x = icon.width / 4; x < icon.width * 3 / 4; ++x) {
      teal |= pixel(x, y) == std::vector<int>{14, 116, 144, 255};
      white |= pixel(x, y) == std::vector<int>{255, 255, 255, 255};
    }
  }
  EXPECT_TRUE(teal);
  EXPECT_TRUE(white);
}

TEST(AppAsset, ServesThePlaceholderPageDecompressed) {
  const Bytes file = read_file(DROVEK_INDEX_HTML);
  const auto page = app_asset("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(*page, std::string(file.begin(), file.end()));
  // The fixed counts pin the page file as well, as the two were just found equal: an edit to the
  // page has to update them.
  EXPECT_EQ(page->size(), 393u);
  EXPECT_EQ(std::count(page->begin(), page->end(), '\n'), 14);
  EXPECT_EQ(page->back(), '\n');
  EXPECT_TRUE(page->starts_with("<!doctype html>\n"));
  EXPECT_TRUE(is_valid_utf8(*page));
}

TEST(AppAsset, ServesNothingElse) {
  // Only the exact path matches: no default page, no case folding, and no tidying of dots or
  // doubled slashes.
  for (const char* path : {"/", "", "index.html", "/index.htm", "/index.html/", "/INDEX.HTML",
                           "/../index.html", "/./index.html", "//index.html"}) {
    EXPECT_FALSE(app_asset(path).has_value()) << path;
  }
}

// The build takes the identity from app.json: whatever the file says, with
// its quotes and non-ASCII text, is what the program carries.
TEST(CompiledManifest, CarriesTheIdentityThatAppJsonNames) {
  const Bytes file = read_file(DROVEK_APP_JSON);
  const auto json = nlohmann::json::parse(file.begin(), file.end());
  const CompiledManifest& m = compiled_manifest();
  // A key missing from the JSON makes at() throw, which fails the test.
  EXPECT_EQ(m.product_name, json.at("productName").get<std::string>());
  EXPECT_EQ(m.binary_name, json.at("mainBinaryName").get<std::string>());
  EXPECT_EQ(m.identifier, json.at("identifier").get<std::string>());
}

TEST(IconFiles, PngsHaveTheirSizesAndTheRetinaOneItsDensity) {
  const struct {
    const char* file;
    unsigned size;
  } cases[] = {{"16x16.png", 16},       {"22x22.png", 22},    {"24x24.png", 24},
               {"32x32.png", 32},       {"48x48.png", 48},    {"64x64.png", 64},
               {"128x128.png", 128},    {"256x256.png", 256}, {"512x512.png", 512},
               {"128x128@2x.png", 256}, {"tray.png", 64},     {"tray-outlined.png", 64}};
  for (const auto& c : cases) {
    const Decoded png = decode_png(icon_file(c.file));
    EXPECT_TRUE(png.ok) << c.file;
    EXPECT_EQ(png.width, c.size) << c.file;
    EXPECT_EQ(png.height, c.size) << c.file;
  }
  // 144 dots per inch, in pixels per metre, on both axes.
  const Bytes phys = png_chunk(icon_file("128x128@2x.png"), "pHYs");
  // Must hold before the reads below, which go up to byte 8. An inch is 0.0254 m, so 144 / 0.0254
  // = 5669.3, stored as 5669.
  ASSERT_EQ(phys.size(), 9u);
  EXPECT_EQ(be32(phys, 0), 5669u);
  EXPECT_EQ(be32(phys, 4), 5669u);
  EXPECT_EQ(phys[8], 1) << "unit: metre";
}

TEST(IconFiles, IcnsHoldsPngEntriesOfTheSizesTheirTypesName) {
  const Bytes icns = icon_file("icon.icns");
  ASSERT_GE(icns.size(), 8u);
  EXPECT_EQ(std::string(icns.begin(), icns.begin() + 4), "icns");
  EXPECT_EQ(be32(icns, 4), icns.size());

  std::map<std::string, unsigned> sizes;
  size_t at = 8;
  while (at + 8 <= icns.size()) {
    const std::string type(icns.begin() + at, icns.begin() + at + 4);
    const std::uint32_t length = be32(icns, at + 4);
    // An entry's length counts its own 8-byte header. A smaller one would make length - 8 wrap
    // around, and a zero would keep the loop in place forever.
    ASSERT_GE(length, 8u) << type;
    ASSERT_LE(at + length, icns.size()) << type;
    const Decoded png = decode_png(&icns[at + 8], length - 8);
    EXPECT_TRUE(png.ok) << type;
    EXPECT_EQ(png.width, png.height) << type;
    sizes[type] = png.width;
    at += length;
  }
  // The entries must fill the file exactly, with no stray bytes after the last.
  EXPECT_EQ(at, icns.size());
  const std::map<std::string, unsigned> expected = {
      {"icp4", 16},  {"icp5", 32},  {"ic11", 32},  {"ic12", 64},  {"ic07", 128},
      {"ic13", 256}, {"ic08", 256}, {"ic14", 512}, {"ic09", 512}, {"ic10", 1024}};
  EXPECT_EQ(sizes, expected);
}

TEST(IconFiles, IcoHoldsPngEntriesOf16To256Pixels) {
  const Bytes ico = icon_file("icon.ico");
  ASSERT_GE(ico.size(), 6u);
  EXPECT_EQ(le16(ico, 0), 0u);
  EXPECT_EQ(le16(ico, 2), 1u) << "type: icon";
  const unsigned count = le16(ico, 4);
  // A 6-byte header, then 16 bytes for each image: four images need at least 70 bytes before any
  // record is read.
  ASSERT_GE(ico.size(), 6 + 16 * count);

  std::vector<unsigned> sizes;
  for (unsigned i = 0; i < count; ++i) {
    const size_t record = 6 + 16 * i;
    // One byte cannot hold 256, so the format stores it as 0.
    const unsigned width = ico[record] == 0 ? 256 : ico[record];
    const unsigned height = ico[record + 1] == 0 ? 256 : ico[record + 1];
    EXPECT_EQ(le16(ico, record + 4), 1u) << "planes";
    EXPECT_EQ(le16(ico, record + 6), 32u) << "bits per pixel";
    const std::uint32_t length = le32(ico, record + 8);
    const std::uint32_t offset = le32(ico, record + 12);
    // Added in 64 bits, so that a huge offset and length cannot wrap round to a small sum and
    // pass.
    ASSERT_LE(std::uint64_t{offset} + length, ico.size());
    const Decoded png = decode_png(&ico[offset], length);
    EXPECT_TRUE(png.ok) << width;
    EXPECT_EQ(png.width, width);
    EXPECT_EQ(png.height, height);
    sizes.push_back(width);
  }
  // Compared as a list, so the order of the records counts too.
  EXPECT_EQ(sizes, (std::vector<unsigned>{16, 32, 48, 256}));
}

}  // namespace
}  // namespace drovek
