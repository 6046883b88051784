// Byte strings as text: paths and other bytes from the system are shown with
// U+FFFD for every sequence that is not valid UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace drovek {

bool is_valid_utf8(std::string_view bytes);

// Length of the longest prefix of `bytes` that is valid UTF-8. As a line feed
// is never part of a longer sequence, every line within it is valid too.
size_t valid_utf8_prefix(std::string_view bytes);

// The same without the vector instructions of the target (SSE2 on x86-64),
// as targets without them check: for tests to hold the two alike.
size_t valid_utf8_prefix_portable(std::string_view bytes);

// The bytes with each invalid UTF-8 sequence replaced by U+FFFD, the longest
// prefix of a valid sequence counting as one.
std::string lossy_utf8(std::string_view bytes);

// Appends lossy_utf8(bytes) to `out`.
void append_lossy_utf8(std::string& out, std::string_view bytes);

// Length of the sequence at the end of `bytes` that is cut short: the first 1
// to 3 bytes of a valid sequence, which more bytes could complete; else 0.
size_t incomplete_utf8_tail(std::string_view bytes);

// The text without leading and trailing Unicode White_Space characters.
std::string_view trim_whitespace(std::string_view text);

// A path as it appears in messages.
inline std::string path_text(std::string_view path) {
  return lossy_utf8(path);
}

}  // namespace drovek
