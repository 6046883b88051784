#include "encode.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>

namespace drovek::icongen {
namespace {

[[noreturn]] void fail(const char* message) {
  std::fprintf(stderr, "drovek-icongen: %s\n", message);
  std::exit(EXIT_FAILURE);
}

[[noreturn]] void on_png_error(png_structp, png_const_charp message) {
  fail(message);
}

void on_png_warning(png_structp, png_const_charp message) {
  std::fprintf(stderr, "drovek-icongen: warning: %s\n", message);
}

void append_to_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void put_be32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void put_le16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put_le32(Bytes& out, std::uint32_t value) {
  put_le16(out, static_cast<std::uint16_t>(value));
  put_le16(out, static_cast<std::uint16_t>(value >> 16));
}

void put(Bytes& out, const Bytes& data) {
  out.insert(out.end(), data.begin(), data.end());
}

}  // namespace

Bytes encode_png(const Image& image, unsigned pixels_per_metre) {
  Bytes out;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
  if (!png) fail("cannot create a PNG writer");
  png_infop info = png_create_info_struct(png);
  if (!info) fail("cannot create a PNG writer");

  png_set_write_fn(png, &out, append_to_bytes, nullptr);
  png_set_compression_level(png, 9);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (pixels_per_metre != 0) {
    png_set_pHYs(png, info, pixels_per_metre, pixels_per_metre, PNG_RESOLUTION_METER);
  }
  std::vector<png_bytep> rows(image.height);
  for (unsigned y = 0; y < image.height; ++y) {
    // libpng only reads the rows, but its interface takes them as mutable.
    rows[y] = const_cast<png_bytep>(&image.rgba[y * image.width * 4]);
  }
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// An ICNS file is the magic "icns" and the file's length, then entries of a
// four-character type, the entry's length (header included) and the data.
// All numbers are big-endian.
Bytes encode_icns(const std::vector<IcnsEntry>& entries) {
  constexpr std::uint32_t kHeader = 8;
  std::uint32_t length = kHeader;
  for (const auto& e : entries) length += kHeader + e.png.size();

  Bytes out{'i', 'c', 'n', 's'};
  put_be32(out, length);
  for (const auto& e : entries) {
    if (e.type.size() != 4) fail("an ICNS type has four characters");
    out.insert(out.end(), e.type.begin(), e.type.end());
    put_be32(out, kHeader + e.png.size());
    put(out, e.png);
  }
  return out;
}

// An ICO file is a directory (reserved 0, type 1 for icons, the count), one
// 16-byte record per image, then the images. All numbers are little-endian; a
// width or height of 256 is stored as 0.
Bytes encode_ico(const std::vector<IcoEntry>& entries) {
  constexpr std::uint32_t kDirectory = 6;
  constexpr std::uint32_t kRecord = 16;
  Bytes out;
  put_le16(out, 0);
  put_le16(out, 1);
  put_le16(out, static_cast<std::uint16_t>(entries.size()));
  std::uint32_t offset = kDirectory + kRecord * entries.size();
  for (const auto& e : entries) {
    if (e.size < 1 || e.size > 256) fail("an ICO image is 1 to 256 pixels wide");
    const auto stored_size = static_cast<std::uint8_t>(e.size % 256);
    out.push_back(stored_size);  // width
    out.push_back(stored_size);  // height
    out.push_back(0);            // no palette
    out.push_back(0);            // reserved
    put_le16(out, 1);            // colour planes
    put_le16(out, 32);           // bits per pixel
    put_le32(out, e.png.size());
    put_le32(out, offset);
    offset += e.png.size();
  }
  for (const auto& e : entries) put(out, e.png);
  return out;
}

}  // namespace drovek::icongen
