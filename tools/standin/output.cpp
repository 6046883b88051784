/*
 * Sends bytes to a descriptor through one retry loop, on which both line writers build.
 */
#include "output.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace drovek::standin {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      // A zero return sets no errno, so one is supplied for the caller.
      errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool write_numbered_lines(uint32_t count) {
  constexpr size_t kChunk = 64 * 1024;
  std::string chunk;
  for (uint32_t i = 1; i <= count; ++i) {
    chunk += "line " + std::to_string(i) + "\n";
    // The second test flushes the last, partly filled chunk; a count of 0 writes nothing and
    // succeeds.
    if (chunk.size() >= kChunk || i == count) {
      if (!write_all(STDOUT_FILENO, chunk)) return false;
      chunk.clear();
    }
  }
  return true;
}

void print_lines(std::string_view lines) {
  // Static, so all calling threads take turns on the same mutex.
  static std::mutex stdout_mutex;
  std::lock_guard lock(stdout_mutex);
  write_all(STDOUT_FILENO, lines);
}

}  // namespace drovek::standin
