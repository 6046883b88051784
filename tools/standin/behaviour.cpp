/*
 * Turns DROVEK_STANDIN_ environment variables into one Behaviour value and supplies three actions:
 * writing a pid file, ending the process after a delay and printing a flood of numbered lines.
 * Variables are read in a fixed order, and the first bad value ends the reading with a message
 * that names its variable, so a half-filled Behaviour never reaches the caller. The delayed exit
 * and the flood each run on a detached thread that holds its own copy of the arguments; their
 * result tells only whether that thread started.
 */
#include "behaviour.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "common/fs.h"
#include "common/text.h"
#include "common/thread.h"
#include "escapes.h"
#include "output.h"

namespace drovek::standin {
namespace {

// Keeps an unset variable (nothing) apart from one set to an empty text. The view points into the
// environment itself, so it must not outlive a change to that variable.
std::optional<std::string_view> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

// The value as the message shows it, on one line: control characters are
// written as \xHH, the escapes that the variables themselves understand.
std::string shown(std::string_view value) {
  std::string text;
  for (const char c : lossy_utf8(value)) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
    // escaped as control characters.
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
      text.push_back(c);
      continue;
    }
    // Four characters and the terminating null: a line feed becomes \x0A.
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(c));
    text.append(escape);
  }
  return text;
}

// For example, an exit code of 300 gives DROVEK_STANDIN_EXIT_CODE="300": not a whole number from 0
// to 255.
std::string bad_value(const char* name, std::string_view value, std::string_view why) {
  return std::string(name) + "=\"" + shown(value) + "\": " + std::string(why);
}

// A whole decimal number; nothing when the variable is unset or empty.
template <typename T>
Result<std::optional<T>> number(const char* name) {
  const auto value = env(name);
  if (!value || value->empty()) return std::optional<T>();
  T n{};
  const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), n);
  // from_chars stops at the first character that is no digit, so "12x" parses as 12 and is caught
  // only by comparing the end. Signs, leading spaces and values too large for T come back as
  // errors.
  if (error != std::errc() || end != value->data() + value->size()) {
    // T(-1) wraps around to the largest value of T, so T must be unsigned.
    return Result<std::optional<T>>::failure(
        bad_value(name, *value, "not a whole number from 0 to " + std::to_string(T(-1))));
  }
  return std::optional<T>(n);
}

Result<std::string> escaped_bytes(const char* name) {
  const auto value = env(name);
  if (!value) return std::string();
  auto bytes = decode_escapes(*value);
  if (!bytes.ok()) return Result<std::string>::failure(bad_value(name, *value, bytes.message()));
  return bytes;
}

}  // namespace

Result<Behaviour> behaviour_from_environment() {
  Behaviour b;
  if (const auto path = env("DROVEK_STANDIN_PIDFILE"); path && !path->empty()) {
    b.pidfile = std::string(*path);
  }

  auto out = escaped_bytes("DROVEK_STANDIN_STDOUT");
  if (!out.ok()) return Result<Behaviour>::failure(out.message());
  b.stdout_bytes = std::move(out.value());
  auto err = escaped_bytes("DROVEK_STANDIN_STDERR");
  if (!err.ok()) return Result<Behaviour>::failure(err.message());
  b.stderr_bytes = std::move(err.value());

  const auto exit_ms = number<uint32_t>("DROVEK_STANDIN_EXIT_AFTER_MS");
  if (!exit_ms.ok()) return Result<Behaviour>::failure(exit_ms.message());
  // Zero is a valid delay here; only an unset or empty variable leaves the field as it was.
  if (exit_ms.value()) b.exit_after = std::chrono::milliseconds(*exit_ms.value());
  const auto exit_code = number<uint8_t>("DROVEK_STANDIN_EXIT_CODE");
  if (!exit_code.ok()) return Result<Behaviour>::failure(exit_code.message());
  b.exit_code = exit_code.value().value_or(0);

  const auto delay_ms = number<uint32_t>("DROVEK_STANDIN_DELAY_MS");
  if (!delay_ms.ok()) return Result<Behaviour>::failure(delay_ms.message());
  b.delay = std::chrono::milliseconds(delay_ms.value().value_or(0));

  const auto flood = number<uint64_t>("DROVEK_STANDIN_FLOOD_BYTES");
  if (!flood.ok()) return Result<Behaviour>::failure(flood.message());
  b.flood_bytes = flood.value().value_or(0);

  const auto pipe_bytes = number<uint32_t>("DROVEK_STANDIN_PIPE_BYTES");
  if (!pipe_bytes.ok()) return Result<Behaviour>::failure(pipe_bytes.message());
  b.pipe_bytes = pipe_bytes.value().value_or(0);

  const auto lines = number<uint32_t>("DROVEK_STANDIN_LINES");
  if (!lines.ok()) return Result<Behaviour>::failure(lines.message());
  b.numbered_lines = lines.value().value_or(0);

  if (const auto silent = env("DROVEK_STANDIN_SILENT")) {
    if (*silent != "1" && *silent != "0" && !silent->empty()) {
      return Result<Behaviour>::failure(bad_value("DROVEK_STANDIN_SILENT", *silent, "not 1 or 0"));
    }
    b.silent = *silent == "1";
  }

  if (const auto name = env("DROVEK_STANDIN_FOREIGN")) {
    // The name goes into a header line as it is.
    if (name->find_first_of("\r\n") != std::string_view::npos) {
      return Result<Behaviour>::failure(
          bad_value("DROVEK_STANDIN_FOREIGN", *name, "a header value cannot hold a line break"));
    }
    b.foreign = std::string(*name);
  }

  if (const auto script = env("DROVEK_STANDIN_PAGE_SCRIPT")) b.page_script = std::string(*script);
  // escaped_bytes gives an empty string for an unset variable too, so being set has to be tested
  // first.
  if (env("DROVEK_STANDIN_DOWNLOAD_NAME")) {
    // The check below runs on the decoded bytes, so a line break written as \x0A is refused as
    // well.
    auto name = escaped_bytes("DROVEK_STANDIN_DOWNLOAD_NAME");
    if (!name.ok()) return Result<Behaviour>::failure(name.message());
    // The name goes into a header line, quoted.
    if (name.value().find_first_of("\r\n\"") != std::string::npos) {
      return Result<Behaviour>::failure(bad_value("DROVEK_STANDIN_DOWNLOAD_NAME", name.value(),
                                                  "a quoted header value cannot hold a line "
                                                  "break or a quote"));
    }
    b.download_name = std::move(name.value());
  }
  return b;
}

// Returns nothing on success and the error message on failure.
std::optional<std::string> write_pidfile(const std::string& path) {
  const auto written = write_file_whole(path, std::to_string(::getpid()) + "\n", Existing::Replace);
  if (written.ok()) return std::nullopt;
  return "cannot write pid file " + path_text(path) + ": " + written.error().text();
}

// _exit skips exit handlers and the flushing of stdio buffers, so output still buffered at that
// moment is lost.
bool exit_after(std::chrono::milliseconds delay, int code) {
  return start_detached_thread([delay, code] {
           std::this_thread::sleep_for(delay);
           ::_exit(code);
         })
      .ok();
}

// Lines are never cut, so the total can exceed `bytes`: a line is 67 bytes while its number fits
// ten digits, and a request for 100 prints two lines, 134 bytes. Zero prints nothing.
bool flood_stdout(uint64_t bytes) {
  return start_detached_thread([bytes] {
           constexpr size_t kBatch = 64 * 1024;  // many lines per write, each line whole
           std::string batch;
           uint64_t written = 0;
           for (uint64_t n = 1; written < bytes; ++n) {
             // Even a 20-digit number makes only 77 characters, so the line is never truncated and
             // `length` is what the buffer holds.
             char line[96];
             const int length =
                 std::snprintf(line, sizeof line,
                               "flood line %010llu: the quick brown fox jumps over the "
                               "lazy dog\n",
                               static_cast<unsigned long long>(n));
             batch.append(line, static_cast<size_t>(length));
             written += static_cast<uint64_t>(length);
             // The second condition sends the last, partly filled batch, as the loop ends right
             // after it.
             if (batch.size() >= kBatch || written >= bytes) {
               print_lines(batch);
               batch.clear();
             }
           }
         })
      .ok();
}

}  // namespace drovek::standin
