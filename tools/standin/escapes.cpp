/*
 * Turns backslash escapes into the bytes they spell in one pass, copies all other bytes unchanged,
 * and gives up at the first malformed escape with a message that holds its byte offset.
 */
#include "escapes.h"

namespace drovek::standin {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Result<std::string> decode_escapes(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      bytes.push_back(text[i]);
      continue;
    }
    // Keeps the backslash's offset for the messages, since i moves on to the escape letter.
    const size_t at = i;
    if (++i == text.size()) {
      return Result<std::string>::failure("backslash at the end (byte " + std::to_string(at) + ")");
    }
    switch (text[i]) {
      case 'n':
        bytes.push_back('\n');
        break;
      case 'r':
        bytes.push_back('\r');
        break;
      case 't':
        bytes.push_back('\t');
        break;
      case '\\':
        bytes.push_back('\\');
        break;
      case 'x': {
        // Each bound is checked before its read, so a text ending in \x4 gives low = -1 and fails.
        const int high = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
        if (high < 0 || low < 0) {
          return Result<std::string>::failure("\\x needs two hex digits (byte " +
                                              std::to_string(at) + ")");
        }
        // \x4a gives 4 * 16 + 10 = 74, the byte for J.
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        break;
      }
      default:
        return Result<std::string>::failure("unknown escape \\" + std::string(1, text[i]) +
                                            " (byte " + std::to_string(at) + ")");
    }
  }
  return bytes;
}

}  // namespace drovek::standin
