// What a test asks of the stand-in, through DROVEK_STANDIN_* environment
// variables (the server's command line is fixed to the configuration path).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"

namespace drovek::standin {

struct Behaviour {
  std::optional<std::string> pidfile;                   // DROVEK_STANDIN_PIDFILE
  std::string stdout_bytes;                             // DROVEK_STANDIN_STDOUT, escapes decoded
  std::string stderr_bytes;                             // DROVEK_STANDIN_STDERR, escapes decoded
  std::optional<std::chrono::milliseconds> exit_after;  // DROVEK_STANDIN_EXIT_AFTER_MS
  uint8_t exit_code = 0;               // DROVEK_STANDIN_EXIT_CODE: for exit_after, and on SIGUSR1
  std::chrono::milliseconds delay{0};  // DROVEK_STANDIN_DELAY_MS
  uint64_t flood_bytes = 0;            // DROVEK_STANDIN_FLOOD_BYTES
  uint32_t pipe_bytes = 0;      // DROVEK_STANDIN_PIPE_BYTES: the output pipes' size, on Linux
  uint32_t numbered_lines = 0;  // DROVEK_STANDIN_LINES: "line {i}", first
  bool silent = false;          // DROVEK_STANDIN_SILENT=1
  std::optional<std::string> foreign;     // DROVEK_STANDIN_FOREIGN: the Server name
  std::string page_script;                // DROVEK_STANDIN_PAGE_SCRIPT: run by "/"
  std::string download_name = "evil.sh";  // DROVEK_STANDIN_DOWNLOAD_NAME, escapes decoded
};

// The behaviour the environment asks for, or the message that says which
// variable holds a value that means nothing. Empty numeric variables count as
// unset.
Result<Behaviour> behaviour_from_environment();

// Writes the process id and "\n" to `path`; the message on failure.
std::optional<std::string> write_pidfile(const std::string& path);

// Ends the process with `code` after `delay`, from a thread of its own.
// False when that thread cannot be started.
bool exit_after(std::chrono::milliseconds delay, int code);

// Writes numbered lines to standard output until about `bytes` bytes are
// out, from a thread of its own. False when that thread cannot be started.
bool flood_stdout(uint64_t bytes);

}  // namespace drovek::standin
