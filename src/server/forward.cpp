#include "server/forward.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "common/log.h"
#include "server/line_splitter.h"

namespace drovek {
namespace {

constexpr size_t kReadBufferSize = 8192;

}  // namespace

void forward_output(UniqueFd pipe) {
  const auto buffer = std::make_unique<char[]>(kReadBufferSize);
  LineSplitter splitter(kServerPrefix);
  // The lines of one read go out as one unit, right after the read, so a line
  // is never held back waiting for more output.
  std::string lines;
  for (;;) {
    const ssize_t got = ::read(pipe.get(), buffer.get(), kReadBufferSize);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    if (got == 0) {
      splitter.finish(lines);
      log_lines_waiting(lines);
      break;
    }
    splitter.feed({buffer.get(), static_cast<size_t>(got)}, lines);
    log_lines_waiting(lines);
  }
}

}  // namespace drovek
