// The server's output stream, fed to the splitter in chunks whose sizes the
// input's first bytes choose, with a piece limit small enough for the input
// to reach it, against the same stream fed whole and against a plain model of
// the rules.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "common/text.h"
#include "server/line_splitter.h"

using namespace drovek;

namespace {

std::string split_in_chunks(std::string_view stream, const std::vector<size_t>& chunk_sizes,
                            size_t limit) {
  std::string out;
  LineSplitter splitter("> ", limit);
  for (size_t i = 0; !stream.empty(); ++i) {
    const size_t size = std::min(chunk_sizes[i % chunk_sizes.size()], stream.size());
    splitter.feed(stream.substr(0, size), out);
    stream.remove_prefix(size);
  }
  splitter.finish(out);
  return out;
}

// Appends the line as pieces: as many whole characters as fit in `limit`,
// until the rest fits.
void append_pieces(std::string& out, std::string_view text, size_t limit) {
  while (text.size() > limit) {
    size_t cut = limit;
    while ((static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    out.append("> ").append(text.substr(0, cut)).push_back('\n');
    text.remove_prefix(cut);
  }
  out.append("> ").append(text).push_back('\n');
}

// Lines end at "\n" (one "\r" before it dropped); bytes after the last "\n"
// are a last line as they are; each line is rendered with U+FFFD, then cut.
std::string model(std::string_view stream, size_t limit) {
  std::string out;
  while (!stream.empty()) {
    const size_t newline = stream.find('\n');
    std::string_view line = stream.substr(0, newline);
    if (newline != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    append_pieces(out, lossy_utf8(line), limit);
    if (newline == std::string_view::npos) break;
    stream.remove_prefix(newline + 1);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // Byte 0: the piece limit, 4 to 67 bytes. Byte 1: how many chunk sizes
  // follow (1 to 8); each is 0 to 255 bytes, and 0 feeds an empty chunk.
  const size_t limit = data[0] % 64 + 4;
  const size_t count = std::min<size_t>(data[1] % 8 + 1, size - 2);
  std::vector<size_t> chunk_sizes(data + 2, data + 2 + count);
  if (chunk_sizes.empty()) chunk_sizes.push_back(1);
  // Every round must make progress.
  if (std::all_of(chunk_sizes.begin(), chunk_sizes.end(), [](size_t n) { return n == 0; })) {
    chunk_sizes.push_back(1);
  }
  const std::string_view stream(reinterpret_cast<const char*>(data) + 2 + count, size - 2 - count);

  const std::string chunked = split_in_chunks(stream, chunk_sizes, limit);
  FUZZ_CHECK(is_valid_utf8(chunked));
  FUZZ_CHECK(chunked.empty() || chunked.back() == '\n');
  for (size_t start = 0; start < chunked.size();) {
    const size_t end = chunked.find('\n', start);
    FUZZ_CHECK(chunked.compare(start, 2, "> ") == 0);
    FUZZ_CHECK(end - start - 2 <= limit);
    start = end + 1;
  }
  const std::string whole = split_in_chunks(stream, {stream.size()}, limit);
  FUZZ_CHECK(chunked == whole);
  FUZZ_CHECK(whole == model(stream, limit));
  return 0;
}
