// Byte strings as text: paths and other bytes from the system are shown with
// U+FFFD for every sequence that is not valid UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace drovek {

bool is_valid_utf8(std::string_view bytes);

// The bytes with each invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The text without leading and trailing Unicode White_Space characters.
std::string_view trim_whitespace(std::string_view text);

// A path as it appears in messages.
inline std::string path_text(std::string_view path) {
  return lossy_utf8(path);
}

}  // namespace drovek
