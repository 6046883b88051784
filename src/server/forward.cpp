#include "server/forward.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include "common/byte_block.h"
#include "common/log.h"
#include "common/result.h"
#include "server/line_splitter.h"

namespace drovek {
namespace {

// A pipe holds 64 KiB by default: one read can take all it has.
constexpr size_t kReadBufferSize = 64 * 1024;

using Clock = std::chrono::steady_clock;

struct Stream {
  UniqueFd pipe;
  LineSplitter splitter{kServerPrefix};
};

// One read from a pipe that poll reported ready. The lines of one read go
// out as one unit, right after the read, so a line is never held back
// waiting for more output. At the end of the stream, or when the read fails,
// the last line goes out and the pipe is closed.
void forward_once(Stream& stream, char* buffer, ByteBlock& lines, RecentOutput* recent) {
  ssize_t got;
  do {
    got = ::read(stream.pipe.get(), buffer, kReadBufferSize);
  } while (got < 0 && errno == EINTR);
  if (got > 0) {
    stream.splitter.feed({buffer, static_cast<size_t>(got)}, lines);
  } else {
    stream.splitter.finish(lines);
    stream.pipe.reset();
  }
  if (recent != nullptr) recent->keep(lines.view(), kServerPrefix);
  log_lines_waiting(lines);
}

// Milliseconds until `when`, rounded up, so that the wait never ends early.
int ms_until(Clock::time_point when) {
  const auto left = when - Clock::now();
  if (left <= left.zero()) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

}  // namespace

void forward_server_output(ServerStreams streams, const std::function<void()>& on_end,
                           std::shared_ptr<RecentOutput> recent) {
  const auto buffer = std::make_unique<char[]>(kReadBufferSize);
  ByteBlock lines;
  Stream pipes[2];
  pipes[0].pipe = std::move(streams.out);
  pipes[1].pipe = std::move(streams.err);
  UniqueFd exit_watch = std::move(streams.exit_watch);
  const bool watched = exit_watch.valid();
  std::optional<Clock::time_point> linger_until;  // set once the server has ended
  bool reported = false;

  for (;;) {
    const bool pipes_open = pipes[0].pipe.valid() || pipes[1].pipe.valid();
    if (!reported) {
      const bool ended = watched ? linger_until.has_value() : !pipes_open;
      if (ended && (!pipes_open || Clock::now() >= *linger_until)) {
        on_end();
        reported = true;
      }
    }
    if (reported && !pipes_open) return;

    pollfd entries[3];
    Stream* owners[3] = {};
    nfds_t count = 0;
    for (Stream& stream : pipes) {
      if (!stream.pipe.valid()) continue;
      owners[count] = &stream;
      entries[count++] = {stream.pipe.get(), POLLIN, 0};
    }
    if (exit_watch.valid()) entries[count++] = {exit_watch.get(), POLLIN, 0};
    const int timeout = !reported && linger_until ? ms_until(*linger_until) : -1;
    const int ready = ::poll(entries, count, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      // Nothing more can be watched: what was read is out, and the end is
      // reported as it stands.
      log_app("无法等待 drovek-server 的输出: " + OsError::last().text());
      // The pipes go first: a server blocked on a full pipe could never end.
      pipes[0].pipe.reset();
      pipes[1].pipe.reset();
      if (!reported) on_end();
      return;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (entries[i].revents == 0) continue;
      if (owners[i] != nullptr) {
        forward_once(*owners[i], buffer.get(), lines, recent.get());
      } else {
        exit_watch.reset();
        linger_until = Clock::now() + EXIT_LINGER;
      }
    }
  }
}

void forward_output(UniqueFd pipe) {
  forward_server_output({.out = std::move(pipe), .err = {}, .exit_watch = {}}, [] {});
}

}  // namespace drovek
