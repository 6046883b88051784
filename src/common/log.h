// Standard error is the shell's only output channel. One writer thread owns
// it and drains a bounded queue of whole lines, so lines from different
// threads never mix, and no thread but the forwarding ones ever waits for a
// standard error that has stopped taking bytes.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/byte_block.h"

namespace drovek {

inline constexpr std::string_view kAppPrefix = "[drovek-server-app] ";
inline constexpr std::string_view kServerPrefix = "[drovek-server] ";

// Queues prefix + text + "\n" for standard error and returns without
// waiting, whatever standard error does. When the queue is full the line is
// dropped and counted; the count is written as a line of its own once there
// is room again.
void log_line(std::string_view prefix, std::string_view text);

// A line of the shell's own.
inline void log_app(std::string_view message) {
  log_line(kAppPrefix, message);
}

// Queues `lines` (whole lines, each ending in "\n") as one unit, waiting
// while the queue is full: for the threads that forward the server's output,
// whose waiting holds the server back as a full pipe would. Leaves `lines`
// empty; its storage may be exchanged for the queue's.
void log_lines_waiting(ByteBlock& lines);

// Waits up to `limit` for everything queued so far to be written; whether it
// was. Called at exit, so that queued lines get a short while to come out.
bool flush_log(std::chrono::milliseconds limit);

// Ends the process after a programming error that cannot be recovered from.
[[noreturn]] void fatal(std::string_view message);

}  // namespace drovek
