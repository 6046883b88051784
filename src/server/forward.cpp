#include "server/forward.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/log.h"
#include "server/line_splitter.h"

namespace drovek {
namespace {

constexpr size_t kReadBufferSize = 8192;

}  // namespace

void forward_output(UniqueFd pipe) {
  std::vector<char> buffer(kReadBufferSize);
  const LineSplitter::Sink sink = log_server;
  LineSplitter splitter;
  for (;;) {
    const ssize_t got = ::read(pipe.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    if (got == 0) {
      splitter.finish(sink);
      break;
    }
    if (!splitter.feed({buffer.data(), static_cast<size_t>(got)}, sink)) break;
  }
}

}  // namespace drovek
