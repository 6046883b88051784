#include "common/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include "common/immortal.h"

namespace drovek {
namespace {

constinit Immortal<std::mutex> stderr_mutex;

void write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to report to
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void log_line(std::string_view prefix, std::string_view text) {
  std::string line;
  line.reserve(prefix.size() + text.size() + 1);
  line.append(prefix).append(text).push_back('\n');
  std::lock_guard lock(stderr_mutex.get());
  write_all(line);
}

void fatal(std::string_view message) {
  log_line({}, message);
  std::abort();
}

}  // namespace drovek
