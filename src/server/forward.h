// Copying the server's output to standard error.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "common/unique_fd.h"
#include "server/recent_output.h"

namespace drovek {

// How long the end of a server is held back after it has ended while one of
// its pipes is still open (a process it started holds it): the rest of its
// output is given this long to arrive.
inline constexpr std::chrono::milliseconds EXIT_LINGER{500};

// What the I/O thread of one launched server watches: its two output pipes
// and a descriptor that becomes readable once it has ended (see
// platform::child_exit_watch). Any of them may be absent.
struct ServerStreams {
  UniqueFd out;
  UniqueFd err;
  UniqueFd exit_watch;
};

// The body of a launched server's I/O thread. Copies the output of each pipe
// to standard error, one "[drovek-server] " line per line, until the pipe
// ends or a read fails, then closes it. Bytes that are not UTF-8 come out as
// U+FFFD, and an overlong line in pieces. While standard error does not keep
// up it waits, and so holds the server back as a full pipe would.
//
// `on_end` runs on this thread once, after every line read so far is queued:
// when the server has ended and both pipes have reached their end, or
// EXIT_LINGER after it ended while a pipe is still open (forwarding goes on
// after it). Without an exit watch, once both pipes have ended.
//
// The lines forwarded are also kept in `recent`, when there is one.
void forward_server_output(ServerStreams streams, const std::function<void()>& on_end,
                           std::shared_ptr<RecentOutput> recent = nullptr);

// Forwards one pipe until it ends: forward_server_output without an end to
// report.
void forward_output(UniqueFd pipe);

}  // namespace drovek
