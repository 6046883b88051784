#include "common/text.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace drovek {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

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

uint64_t load_word(const unsigned char* s) {
  uint64_t word;
  std::memcpy(&word, s, 8);
  return word;
}

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// Lead bytes E0 and ED have a narrower range for the second byte than the
// other three-byte leads: bit n set for lead byte En.
constexpr unsigned kNarrowLeads = (1u << 0x0) | (1u << 0xD);

bool is_common_three_byte_lead(unsigned char lead) {
  return ((kNarrowLeads >> (lead & 0xF)) & 1) == 0;
}

// Whether the three bytes at `s` are a three-byte character of a common lead
// byte, 1110xxxx 10xxxxxx 10xxxxxx: most of Chinese text.
bool common_three_byte_character_at_end(const unsigned char* s) {
  return (s[0] & 0xF0) == 0xE0 && (s[1] & 0xC0) == 0x80 && (s[2] & 0xC0) == 0x80 &&
         is_common_three_byte_lead(s[0]);
}

// Whether the eight bytes at `s` start with two such characters, with one
// load and one comparison for both shapes.
bool two_common_three_byte_characters(const unsigned char* s) {
  constexpr uint64_t kMask = kLittleEndian ? 0x0000C0C0F0C0C0F0u : 0xF0C0C0F0C0C00000u;
  constexpr uint64_t kShape = kLittleEndian ? 0x00008080E08080E0u : 0xE08080E080800000u;
  return (load_word(s) & kMask) == kShape && is_common_three_byte_lead(s[0]) &&
         is_common_three_byte_lead(s[3]);
}

constexpr uint64_t kHighBits = 0x8080808080808080u;

// Offset of the first byte with its high bit set in the eight at `s`, or 8.
size_t ascii_bytes_at(const unsigned char* s) {
  const uint64_t high = load_word(s) & kHighBits;
  if (high == 0) return 8;
  if constexpr (kLittleEndian) {
    return static_cast<size_t>(std::countr_zero(high)) / 8;
  } else {
    return static_cast<size_t>(std::countl_zero(high)) / 8;
  }
}

// Length of the longest valid prefix of the n bytes at `s`. ASCII goes
// sixteen or eight bytes a step and common three-byte characters two a step; any other
// character is checked on its own.
size_t valid_prefix_portable(const unsigned char* s, size_t n) {
  size_t i = 0;
  size_t maximal = 0;
  while (i < n) {
    while (i + 16 <= n && ((load_word(s + i) | load_word(s + i + 8)) & kHighBits) == 0) i += 16;
    if (i == n) break;
    if (i + 8 <= n) {
      const size_t ascii = ascii_bytes_at(s + i);
      i += ascii;
      if (ascii == 8) continue;
    } else if (s[i] < 0x80) {
      ++i;
      continue;
    }
    // A character of more than one byte starts at i.
    while (i + 8 <= n && two_common_three_byte_characters(s + i)) i += 6;
    if (i + 3 <= n && common_three_byte_character_at_end(s + i)) {
      i += 3;  // the last of a run, perhaps the last bytes
    } else if (i < n && s[i] >= 0x80) {
      const size_t length = utf8_sequence(s + i, n - i, &maximal);
      if (length == 0) return i;
      i += length;
    }
  }
  return i;
}

#if defined(__SSE2__)

// Whether the 16 bytes at `s` are valid UTF-8, checked together: ASCII and
// characters of two, three and four bytes, in any mix, each byte classified
// at once and the continuation bytes matched against where the leads put
// them. `before` holds the byte before each of the 16 (nothing before the
// first byte of the text); `carry`, the continuation bytes that a character
// cut at the end of the 16 bytes before expects at the start of these (bit n
// for byte n), is updated for the next 16. False when a byte needs a closer
// look: the lead E0 or ED (rare, left to the portable check), or a sequence
// not well formed.
bool valid_block(const unsigned char* s, __m128i before, uint32_t& carry) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const auto mask = [](__m128i m) { return static_cast<uint32_t>(_mm_movemask_epi8(m)); };
  const auto bytes = [](unsigned char byte) { return _mm_set1_epi8(static_cast<char>(byte)); };
  const uint32_t non_ascii = mask(v);
  if ((non_ascii | carry) == 0) return true;
  // The next three bits of each byte, each moved to the top in turn: a lead
  // of two bytes or more starts 11, of three or more 111, of four 1111.
  const __m128i bit6 = _mm_add_epi8(v, v);
  const __m128i bit5 = _mm_add_epi8(bit6, bit6);
  const __m128i bit4 = _mm_add_epi8(bit5, bit5);
  const uint32_t lead = mask(bit6) & non_ascii;
  const uint32_t lead3 = mask(bit5) & lead;
  const uint32_t lead4 = mask(bit4) & lead3;
  const uint32_t expected = carry | (lead << 1) | (lead3 << 2) | (lead4 << 3);
  const uint32_t continuation = non_ascii & ~lead;
  // Bytes that begin no character: C0 and C1 (overlong) and F5..FF.
  const __m128i no_lead = _mm_or_si128(_mm_cmpeq_epi8(_mm_and_si128(v, bytes(0xFE)), bytes(0xC0)),
                                       _mm_cmpeq_epi8(_mm_max_epu8(v, bytes(0xF5)), v));
  const __m128i narrow_three =
      _mm_or_si128(_mm_cmpeq_epi8(v, bytes(0xE0)), _mm_cmpeq_epi8(v, bytes(0xED)));
  // A second byte out of the range of its lead: after F0 it is 90..BF (no
  // overlong form), after F4 80..8F (nothing above U+10FFFF).
  const __m128i below_90 = _mm_cmplt_epi8(v, bytes(0x90));
  const __m128i out_of_range =
      _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(before, bytes(0xF0)), below_90),
                   _mm_andnot_si128(below_90, _mm_cmpeq_epi8(before, bytes(0xF4))));
  if ((expected & 0xFFFF) != continuation ||
      mask(_mm_or_si128(_mm_or_si128(no_lead, narrow_three), out_of_range)) != 0) {
    return false;
  }
  carry = expected >> 16;
  return true;
}

// Where the character in progress at `i` starts: `i`, or up to three bytes
// back when the bytes before, already checked, left one cut short.
size_t character_start(const unsigned char* s, size_t i, uint32_t carry) {
  if (carry == 0) return i;
  do --i;
  while ((s[i] & 0xC0) == 0x80);
  return i;
}

// Length of the longest valid prefix of the n bytes at `s`: 16 bytes a step
// where the step knows all, else the portable check over those bytes.
size_t valid_prefix(const unsigned char* s, size_t n) {
  size_t i = 0;
  uint32_t carry = 0;
  while (i + 16 <= n) {
    const __m128i before =
        i == 0 ? _mm_slli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), 1)
               : _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i - 1));
    if (valid_block(s + i, before, carry)) {
      i += 16;
      continue;
    }
    i = character_start(s, i, carry);
    carry = 0;
    // Far enough for a character that starts in these bytes to end.
    const size_t span = std::min<size_t>(n - i, 3 + 16 + 3);
    const size_t valid = valid_prefix_portable(s + i, span);
    if (valid == 0) return i;
    i += valid;
  }
  i = character_start(s, i, carry);
  return i + valid_prefix_portable(s + i, n - i);
}

#else

size_t valid_prefix(const unsigned char* s, size_t n) {
  return valid_prefix_portable(s, n);
}

#endif

const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  return valid_prefix(bytes_of(bytes), bytes.size()) == bytes.size();
}

size_t valid_utf8_prefix(std::string_view bytes) {
  return valid_prefix(bytes_of(bytes), bytes.size());
}

size_t valid_utf8_prefix_portable(std::string_view bytes) {
  return valid_prefix_portable(bytes_of(bytes), bytes.size());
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
