// The server's output stream, fed to the splitter in chunks whose sizes the
// input's first bytes choose, against the same stream fed whole and against
// a plain model of the rules.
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

struct Split {
  std::vector<std::string> lines;
  bool still_going = true;  // what the last feed returned
  bool operator==(const Split&) const = default;
};

Split split_in_chunks(std::string_view stream, const std::vector<size_t>& chunk_sizes) {
  Split split;
  const LineSplitter::Sink sink = [&split](std::string_view line) {
    split.lines.emplace_back(line);
  };
  LineSplitter splitter;
  for (size_t i = 0; !stream.empty(); ++i) {
    const size_t size = std::min(chunk_sizes[i % chunk_sizes.size()], stream.size());
    split.still_going = splitter.feed(stream.substr(0, size), sink);
    stream.remove_prefix(size);
  }
  splitter.finish(sink);
  return split;
}

// Lines end at "\n" (one "\r" before it dropped); bytes after the last "\n"
// are a last line as they are; the first line that is not UTF-8 ends all.
Split model(std::string_view stream) {
  Split split;
  while (!stream.empty()) {
    const size_t newline = stream.find('\n');
    std::string_view line = stream.substr(0, newline);
    if (newline != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!is_valid_utf8(line)) {
      // Only a line whose "\n" has come is seen by a feed.
      split.still_going = newline == std::string_view::npos;
      break;
    }
    split.lines.emplace_back(line);
    if (newline == std::string_view::npos) break;
    stream.remove_prefix(newline + 1);
  }
  return split;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Byte 0: how many chunk sizes follow (1 to 8); each is 0 to 255 bytes,
  // and 0 feeds an empty chunk.
  const size_t count = std::min<size_t>(data[0] % 8 + 1, size - 1);
  std::vector<size_t> chunk_sizes(data + 1, data + 1 + count);
  if (chunk_sizes.empty()) chunk_sizes.push_back(1);
  // Every round must make progress.
  if (std::all_of(chunk_sizes.begin(), chunk_sizes.end(), [](size_t n) { return n == 0; })) {
    chunk_sizes.push_back(1);
  }
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1 + count, size - 1 - count);

  const Split chunked = split_in_chunks(stream, chunk_sizes);
  for (const std::string& line : chunked.lines) {
    FUZZ_CHECK(line.find('\n') == std::string::npos);
    FUZZ_CHECK(is_valid_utf8(line));
  }
  const Split whole = split_in_chunks(stream, {stream.size()});
  FUZZ_CHECK(chunked == whole);
  FUZZ_CHECK(whole == model(stream));
  return 0;
}
