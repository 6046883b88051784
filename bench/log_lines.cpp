// drovek-bench-log-lines TEXT LINE_BYTES MIB: writes server log lines (the
// text and line length of a forwarding cell, as log_text.h makes them) to
// standard output, at least MIB MiB in whole lines, and ends. It makes its
// text first, then writes "ready {bytes}" on standard error, so that what
// reads its output can be started, and timed, from there.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "log_text.h"

namespace {

using drovek::bench::Text;

constexpr size_t kMiB = size_t{1} << 20;
// Written again and again: as large as a forwarding cell's stream.
constexpr size_t kChunkBytes = 32 * kMiB;

bool write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool text_named(std::string_view name, Text& text) {
  for (const Text t : drovek::bench::kTexts) {
    if (drovek::bench::text_name(t) == name) {
      text = t;
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  Text text{};
  const long line_bytes = argc == 4 ? std::strtol(argv[2], nullptr, 10) : 0;
  const long mib = argc == 4 ? std::strtol(argv[3], nullptr, 10) : 0;
  if (argc != 4 || !text_named(argv[1], text) || line_bytes < 1 || mib < 1) {
    std::fprintf(stderr, "usage: drovek-bench-log-lines ascii|three_byte|mixed LINE_BYTES MIB\n");
    return 2;
  }
  const size_t total = static_cast<size_t>(mib) * kMiB;
  const std::string chunk = drovek::bench::log_text(text, static_cast<size_t>(line_bytes),
                                                    total < kChunkBytes ? total : kChunkBytes);
  const size_t rounds = (total + chunk.size() - 1) / chunk.size();
  std::fprintf(stderr, "ready %zu\n", rounds * chunk.size());
  std::fflush(stderr);
  for (size_t i = 0; i < rounds; ++i) {
    if (!write_all(chunk)) return 1;
  }
  return 0;
}
