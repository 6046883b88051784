// drovek-embed: turns a file of the repository into a generated C++ source
// that defines one constant of drovek::embedded (declared in manifest/embedded.h).
//
//   drovek-embed rgba INPUT.png WIDTH HEIGHT SYMBOL OUTPUT.cpp
//     the image's pixels, 8 bits per channel, R G B A, rows top to bottom;
//     fails unless the image is WIDTH x HEIGHT pixels.
//   drovek-embed brotli INPUT SYMBOL OUTPUT.cpp
//     the file compressed with brotli at its best quality, as a
//     CompressedAsset holding the compressed bytes and the original size.
#include <brotli/encode.h>
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "drovek-embed: %s\n", message.c_str());
  std::exit(EXIT_FAILURE);
}

Bytes read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) fail(path + ": " + std::strerror(errno));
  Bytes data;
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(path + ": " + std::strerror(errno));
    if (n == 0) break;
    data.insert(data.end(), buffer, buffer + n);
  }
  ::close(fd);
  return data;
}

// Writes through a temporary file and a rename, so the build never sees a
// half-written source.
void write_file(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) fail(temporary + ": " + std::strerror(errno));
    out << text;
    out.close();
    if (!out) fail(temporary + ": write error");
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) fail(path + ": " + std::strerror(errno));
}

unsigned parse_dimension(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || value == 0 || value > 4096) {
    fail("not an image dimension: " + text);
  }
  return static_cast<unsigned>(value);
}

// --- PNG ---

struct PngSource {
  const std::string* path;
  const Bytes* data;
  size_t offset = 0;
};

[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
  fail(*static_cast<const PngSource*>(png_get_error_ptr(png))->path + ": " + message);
}

void on_png_warning(png_structp png, png_const_charp message) {
  std::fprintf(stderr, "drovek-embed: warning: %s: %s\n",
               static_cast<const PngSource*>(png_get_error_ptr(png))->path->c_str(), message);
}

void read_from_bytes(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (source->data->size() - source->offset < length) png_error(png, "truncated file");
  std::memcpy(out, source->data->data() + source->offset, length);
  source->offset += length;
}

// Any PNG as RGBA, 8 bits per channel: palettes, grey and low bit depths are
// expanded, 16-bit channels cut to 8 bits, and an opaque alpha added where the
// file has none.
Bytes decode_png(const std::string& path, unsigned width, unsigned height) {
  const Bytes file = read_file(path);
  if (file.size() < 8 || png_sig_cmp(file.data(), 0, 8) != 0) fail(path + ": not a PNG file");
  PngSource source{&path, &file};

  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, on_png_error, on_png_warning);
  if (!png) fail("cannot create a PNG reader");
  png_infop info = png_create_info_struct(png);
  if (!info) fail("cannot create a PNG reader");
  png_set_read_fn(png, &source, read_from_bytes);
  png_read_info(png, info);

  if (png_get_image_width(png, info) != width || png_get_image_height(png, info) != height) {
    fail(path + ": the image is " + std::to_string(png_get_image_width(png, info)) + " x " +
         std::to_string(png_get_image_height(png, info)) + " pixels, not " + std::to_string(width) +
         " x " + std::to_string(height));
  }
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != width * 4) fail(path + ": unexpected pixel layout");

  Bytes pixels(static_cast<size_t>(width) * height * 4);
  std::vector<png_bytep> rows(height);
  for (unsigned y = 0; y < height; ++y) rows[y] = &pixels[static_cast<size_t>(y) * width * 4];
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return pixels;
}

// --- brotli ---

// A window of 2^16 bytes, the one a stream header names in a single bit, unless
// the input needs a larger one to reach back to its start (a window of 2^bits
// bytes reaches back 2^bits - 16). Smaller windows cost header bits and find
// no more matches; larger ones find none in a file that fits.
int window_bits_for(size_t size) {
  int bits = 16;
  while (bits < BROTLI_MAX_WINDOW_BITS && (size_t{1} << bits) - 16 < size) ++bits;
  return bits;
}

Bytes compress(const std::string& path, const Bytes& data) {
  Bytes out(BrotliEncoderMaxCompressedSize(data.size()));
  size_t size = out.size();
  if (out.empty() ||
      !BrotliEncoderCompress(BROTLI_MAX_QUALITY, window_bits_for(data.size()), BROTLI_MODE_TEXT,
                             data.size(), data.data(), &size, out.data())) {
    fail(path + ": brotli compression failed");
  }
  out.resize(size);
  return out;
}

// --- generated source ---

std::string byte_list(const Bytes& data) {
  std::ostringstream out;
  for (size_t i = 0; i < data.size(); ++i) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x,", data[i]);
    out << (i % 16 == 0 ? "\n    " : " ") << hex;
  }
  return out.str();
}

std::string source_header(const std::string& input) {
  return "// Generated by drovek-embed from " + input +
         "; do not edit.\n#include \"manifest/embedded.h\"\n\nnamespace drovek::embedded {\n\n";
}

std::string rgba_source(const std::string& input, const std::string& symbol, const Bytes& pixels) {
  return source_header(input) + "const std::uint8_t " + symbol + "[" +
         std::to_string(pixels.size()) + "] = {" + byte_list(pixels) +
         "\n};\n\n}  // namespace drovek::embedded\n";
}

std::string brotli_source(const std::string& input, const std::string& symbol,
                          const Bytes& compressed, size_t original_size) {
  return source_header(input) + "namespace {\nconst std::uint8_t kCompressed[" +
         std::to_string(compressed.size()) + "] = {" + byte_list(compressed) +
         "\n};\n}  // namespace\n\nconst CompressedAsset " + symbol + "{kCompressed, " +
         std::to_string(original_size) + "};\n\n}  // namespace drovek::embedded\n";
}

int usage() {
  std::fprintf(stderr,
               "usage: drovek-embed rgba INPUT.png WIDTH HEIGHT SYMBOL OUTPUT.cpp\n"
               "       drovek-embed brotli INPUT SYMBOL OUTPUT.cpp\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 6 && args[0] == "rgba") {
    const Bytes pixels = decode_png(args[1], parse_dimension(args[2]), parse_dimension(args[3]));
    write_file(args[5], rgba_source(args[1], args[4], pixels));
  } else if (args.size() == 4 && args[0] == "brotli") {
    const Bytes data = read_file(args[1]);
    const Bytes compressed = compress(args[1], data);
    write_file(args[3], brotli_source(args[1], args[2], compressed, data.size()));
  } else {
    return usage();
  }
  return 0;
}
