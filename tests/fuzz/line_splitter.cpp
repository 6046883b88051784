// The server's output stream, fed to the splitter in chunks whose sizes the
// input's first bytes choose, with a piece limit small enough for the input
// to reach it, against the same stream fed whole and against a plain model of
// the rules, which decodes UTF-8 a byte at a time as the Unicode standard's
// table of well-formed sequences has it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "common/byte_block.h"
#include "common/text.h"
#include "server/line_splitter.h"

using namespace drovek;

namespace {

std::string split_in_chunks(std::string_view stream, const std::vector<size_t>& chunk_sizes,
                            size_t limit) {
  ByteBlock out;
  LineSplitter splitter("> ", limit);
  for (size_t i = 0; !stream.empty(); ++i) {
    const size_t size = std::min(chunk_sizes[i % chunk_sizes.size()], stream.size());
    splitter.feed(stream.substr(0, size), out);
    stream.remove_prefix(size);
  }
  splitter.finish(out);
  return std::string(out.view());
}

// The length of the well-formed sequence at the start of `s`, or 0; `*taken`
// is then the length of its maximal subpart (at least 1), which stands for
// one U+FFFD.
size_t well_formed(std::string_view s, size_t* taken) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  *taken = 1;
  if (lead <= 0x7F) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  if (lead >= 0xE0 && lead <= 0xEF) length = 3;
  if (lead >= 0xF0 && lead <= 0xF4) length = 4;
  if (lead == 0xE0) low = 0xA0;
  if (lead == 0xED) high = 0x9F;
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;
  if (length == 0) return 0;
  for (size_t i = 1; i < length; ++i) {
    const unsigned char b = i < s.size() ? byte(i) : 0;
    if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) return 0;
    *taken = i + 1;
  }
  return length;
}

std::string reference_lossy(std::string_view s) {
  std::string out;
  while (!s.empty()) {
    size_t taken = 0;
    const size_t length = well_formed(s, &taken);
    out.append(length > 0 ? s.substr(0, length) : "\xEF\xBF\xBD");
    s.remove_prefix(length > 0 ? length : taken);
  }
  return out;
}

size_t reference_valid_prefix(std::string_view s) {
  size_t valid = 0;
  size_t taken = 0;
  for (size_t length; valid < s.size() && (length = well_formed(s.substr(valid), &taken)) > 0;) {
    valid += length;
  }
  return valid;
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
    append_pieces(out, reference_lossy(line), limit);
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
  FUZZ_CHECK(lossy_utf8(stream) == reference_lossy(stream));
  FUZZ_CHECK(is_valid_utf8(stream) == (reference_valid_prefix(stream) == stream.size()));
  // The wide check and the portable one stop where the model does, at every
  // offset the stream starts at relative to a sixteen-byte step.
  for (size_t skip = 0; skip < 16 && skip < stream.size(); ++skip) {
    const std::string_view rest = stream.substr(skip);
    const size_t valid = reference_valid_prefix(rest);
    FUZZ_CHECK(valid_utf8_prefix(rest) == valid);
    FUZZ_CHECK(valid_utf8_prefix_portable(rest) == valid);
  }
  return 0;
}
