#include "common/text.h"

#include <cerrno>
#include <cstring>

#include "common/result.h"

namespace drovek {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is not
// valid; `*maximal` is then the length of the longest prefix that could still
// have begun a valid sequence, which is replaced as one unit.
size_t utf8_sequence(std::string_view s, size_t* maximal) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  *maximal = 1;
  if (b0 < 0x80) return 1;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (size_t i = 1; i <= need; ++i) {
    if (i >= s.size()) return 0;
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < lo || b > hi) return 0;
    lo = 0x80;
    hi = 0xBF;
    *maximal = i + 1;
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  size_t maximal = 0;
  for (size_t i = 0; i < bytes.size();) {
    size_t n = utf8_sequence(bytes.substr(i), &maximal);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t maximal = 0;
  for (size_t i = 0; i < bytes.size();) {
    size_t n = utf8_sequence(bytes.substr(i), &maximal);
    if (n == 0) {
      out.append(kReplacement);
      i += maximal;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

namespace {

// Length of the White_Space character that `s` starts with, or 0.
size_t whitespace_at_start(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
  static constexpr std::string_view kMultiByte[] = {"\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80",
                                                    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
                                                    "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (auto w : kMultiByte) {
    if (s.starts_with(w)) return w.size();
  }
  // U+2000..U+200A
  if (s.size() >= 3 && s[0] == '\xE2' && s[1] == '\x80' &&
      static_cast<unsigned char>(s[2]) >= 0x80 && static_cast<unsigned char>(s[2]) <= 0x8A) {
    return 3;
  }
  return 0;
}

// Length of the White_Space character that `s` ends with, or 0.
size_t whitespace_at_end(std::string_view s) {
  for (size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    if (whitespace_at_start(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

}  // namespace

std::string_view trim_whitespace(std::string_view text) {
  while (!text.empty()) {
    size_t n = whitespace_at_start(text);
    if (n == 0) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    size_t n = whitespace_at_end(text);
    if (n == 0) break;
    text.remove_suffix(n);
  }
  return text;
}

OsError OsError::last() {
  return OsError{errno};
}

std::string OsError::text() const {
  char buffer[256];
  // The GNU strerror_r may return a static string instead of filling the buffer.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  const char* description = ::strerror_r(code, buffer, sizeof buffer);
#else
  const char* description =
      ::strerror_r(code, buffer, sizeof buffer) == 0 ? buffer : "Unknown error";
#endif
  return std::string(description) + " (os error " + std::to_string(code) + ")";
}

}  // namespace drovek
