// Standard output of the stand-in: whole lines, each in one locked write, so
// a pipe reader sees every line as soon as it is written and never a line cut
// by another thread's.
#pragma once

#include <cstdint>
#include <string_view>

namespace drovek::standin {

// Starts the stand-in's own lines on standard error that report a failure.
inline constexpr std::string_view kReportPrefix = "drovek-server (stand-in): ";

// Writes all of `bytes` to `fd`, retrying interrupted and partial writes.
// False (errno set) when that fails, e.g. because the reader is gone.
bool write_all(int fd, std::string_view bytes);

// Writes "line 1" to "line {count}" to standard output, one line each, in
// large writes; false when a write fails.
bool write_numbered_lines(uint32_t count);

// Writes `lines` (text ending in "\n") to standard output in one locked turn.
void print_lines(std::string_view lines);

}  // namespace drovek::standin
