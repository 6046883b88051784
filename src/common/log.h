// Standard error is the shell's only output channel. Every line is written
// whole, in one write, under one process-wide lock, so lines from different
// threads never mix.
#pragma once

#include <string_view>

namespace drovek {

inline constexpr std::string_view kAppPrefix = "[drovek-server-app] ";
inline constexpr std::string_view kServerPrefix = "[drovek-server] ";

// Writes prefix + text + "\n" to standard error as one line.
void log_line(std::string_view prefix, std::string_view text);

// A line of the shell's own.
inline void log_app(std::string_view message) {
  log_line(kAppPrefix, message);
}

// A line copied from the server's output.
inline void log_server(std::string_view line) {
  log_line(kServerPrefix, line);
}

// Ends the process after a programming error that cannot be recovered from.
[[noreturn]] void fatal(std::string_view message);

}  // namespace drovek
