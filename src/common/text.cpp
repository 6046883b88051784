#include "common/text.h"

#include <cstdint>
#include <cstring>

namespace drovek {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the run of ASCII bytes that `s` starts with, eight at a time.
size_t ascii_run(const unsigned char* s, size_t n) {
  size_t i = 0;
  for (uint64_t word; i + 8 <= n; i += 8) {
    std::memcpy(&word, s + i, 8);
    if ((word & 0x8080808080808080u) != 0) break;
  }
  while (i < n && s[i] < 0x80) ++i;
  return i;
}

// Length of the valid UTF-8 sequence at the start of `s` (n > 0), or 0 when
// it is not valid; `*maximal` is then the length of the longest prefix that
// could still have begun a valid sequence, which is replaced as one unit.
size_t utf8_sequence(const unsigned char* s, size_t n, size_t* maximal) {
  const unsigned char b0 = s[0];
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
    if (i >= n || s[i] < lo || s[i] > hi) return 0;
    lo = 0x80;
    hi = 0xBF;
    *maximal = i + 1;
  }
  return need + 1;
}

// Length of the longest valid prefix of the n bytes at `s`.
size_t valid_prefix(const unsigned char* s, size_t n) {
  size_t i = 0;
  size_t maximal = 0;
  for (;;) {
    i += ascii_run(s + i, n - i);
    if (i == n) return i;
    const size_t length = utf8_sequence(s + i, n - i, &maximal);
    if (length == 0) return i;
    i += length;
  }
}

const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  return valid_prefix(bytes_of(bytes), bytes.size()) == bytes.size();
}

void append_lossy_utf8(std::string& out, std::string_view bytes) {
  const unsigned char* s = bytes_of(bytes);
  const size_t n = bytes.size();
  for (size_t i = 0; i < n;) {
    const size_t valid = valid_prefix(s + i, n - i);
    out.append(bytes.substr(i, valid));
    i += valid;
    if (i == n) break;
    size_t maximal = 0;
    utf8_sequence(s + i, n - i, &maximal);
    out.append(kReplacement);
    i += maximal;
  }
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_lossy_utf8(out, bytes);
  return out;
}

size_t incomplete_utf8_tail(std::string_view bytes) {
  const unsigned char* s = bytes_of(bytes);
  const size_t n = bytes.size();
  for (size_t k = 1; k <= 3 && k <= n; ++k) {
    const unsigned char b = s[n - k];
    if (b >= 0x80 && b <= 0xBF) continue;  // a continuation byte: look further back
    size_t maximal = 0;
    // Cut short, not invalid: every byte so far belongs to the sequence.
    const bool cut_short =
        b >= 0xC2 && b <= 0xF4 && utf8_sequence(s + n - k, k, &maximal) == 0 && maximal == k;
    return cut_short ? k : 0;
  }
  return 0;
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

}  // namespace drovek
