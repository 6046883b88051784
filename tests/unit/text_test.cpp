#include "common/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>

namespace drovek {
namespace {

struct LossyCase {
  std::string_view bytes;
  std::string_view text;
};

TEST(LossyUtf8, ReplacesEachMaximalInvalidSequence) {
  const LossyCase cases[] = {
      {"plain", "plain"},
      {"\xE4\xB8\xAD", "\xE4\xB8\xAD"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      // A truncated three-byte sequence is one replacement, not two.
      {"\xE4\xB8", "\xEF\xBF\xBD"},
      {"\xE4\xB8x", "\xEF\xBF\xBDx"},
      // Surrogates and overlong forms are invalid byte by byte.
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.bytes), c.text) << c.bytes;
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.text) << c.bytes;
  }
}

// Text is checked many bytes a step where it can be; a sequence must come out
// the same wherever it falls in those steps, amid ASCII or Chinese text.
TEST(LossyUtf8, DecodesASequenceAlikeAtEveryOffset) {
  const std::string_view sequences[] = {"\xE4\xB8\xAD",
                                        "\xE0\xA0\x80",
                                        "\xE0\x9F\x80",
                                        "\xED\x9F\xBF",
                                        "\xED\xA0\x80",
                                        "\xEF\xBF\xBF",
                                        "\xE4\xB8",
                                        "\xE4",
                                        "\xC2\x80",
                                        "\xC1\xBF",
                                        "\xF0\x90\x80\x80",
                                        "\xF0\x8F\xBF",
                                        "\xF4\x8F\xBF\xBF",
                                        "\xF4\x90\x80\x80",
                                        "\x80",
                                        "\xFF",
                                        "\xE4\x80\xC0",
                                        "\xE4\xB8\xAD\xAD"};
  for (const std::string_view filler :
       {std::string_view("a"), std::string_view("\xE4\xB8\xAD"), std::string_view("\xC3\xA9")}) {
    for (const std::string_view sequence : sequences) {
      // Decoded alone, the sequence is too short for any of the wide steps.
      const std::string alone = lossy_utf8(sequence);
      // Far enough for the sequence to fall on every byte of a wide step,
      // and across the border of two.
      for (size_t before = 0; before <= 17; ++before) {
        std::string head, tail;
        for (size_t i = 0; i < before; ++i) head.append(filler);
        for (size_t i = 0; i < 8; ++i) tail.append(filler);
        const std::string bytes = head + std::string(sequence) + tail;
        EXPECT_EQ(lossy_utf8(bytes), head + alone + tail) << before << " before " << sequence;
        EXPECT_EQ(is_valid_utf8(bytes), alone == sequence) << before << " before " << sequence;
        EXPECT_EQ(valid_utf8_prefix(bytes), valid_utf8_prefix_portable(bytes))
            << before << " before " << sequence;
      }
    }
  }
}

// The wide check against the portable one on text made of pieces that meet
// at every offset: characters of each length, line feeds, and sequences cut
// short or not well formed.
TEST(ValidUtf8Prefix, TheWideCheckFindsWhatThePortableOneFinds) {
  const std::string_view pieces[] = {"a",
                                     "\n",
                                     "\xC3\xA9",
                                     "\xE4\xB8\xAD",
                                     "\xEF\xBC\x8C",
                                     "\xED\x9F\xBF",
                                     "\xE0\xA4\x85",
                                     "\xF0\x9F\x98\x80",
                                     "\xE4\xB8",
                                     "\x80",
                                     "\xFF",
                                     "\xED\xA0\x80"};
  // Mostly valid pieces, so that a string goes on well past its first wide step.
  const auto piece = [&](uint32_t r) { return pieces[r % 16 < 8 ? r % 8 : r % std::size(pieces)]; };
  uint32_t state = 1;
  for (int round = 0; round < 3000; ++round) {
    std::string bytes;
    const size_t count = 1 + round % 40;
    for (size_t i = 0; i < count; ++i) {
      state = state * 1664525u + 1013904223u;
      bytes.append(piece(state >> 8));
    }
    const size_t portable = valid_utf8_prefix_portable(bytes);
    ASSERT_EQ(valid_utf8_prefix(bytes), portable) << testing::PrintToString(bytes);
    ASSERT_EQ(is_valid_utf8(bytes), portable == bytes.size());
    ASSERT_TRUE(lossy_utf8(bytes).starts_with(bytes.substr(0, portable)));
  }
}

struct FourByteCase {
  std::string_view bytes;
  std::string text;  // as lossy_utf8 gives it
};

// Four-byte sequences go sixteen bytes a step like the others: each must come
// out as the portable check has it wherever it falls around the step, cut by
// the step's end or not, next to characters of every length and at the very
// end of the input.
TEST(ValidUtf8Prefix, FourByteSequencesAlikeAtEveryOffset) {
  // n times U+FFFD
  const auto replaced = [](size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text.append("\xEF\xBF\xBD");
    return text;
  };
  const FourByteCase cases[] = {
      // Well formed: the ends of the range and of each lead's second byte.
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},
      {"\xF0\xBF\xBF\xBF", "\xF0\xBF\xBF\xBF"},
      {"\xF1\x80\x80\x80", "\xF1\x80\x80\x80"},
      {"\xF3\xBF\xBF\xBF", "\xF3\xBF\xBF\xBF"},
      {"\xF4\x80\x80\x80", "\xF4\x80\x80\x80"},
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"\xF0\xA0\x80\x8B\xF0\x9D\x84\x9E", "\xF0\xA0\x80\x8B\xF0\x9D\x84\x9E"},
      // Overlong: below U+10000.
      {"\xF0\x80\x80\x80", replaced(4)},
      {"\xF0\x8F\xBF\xBF", replaced(4)},
      // Above U+10FFFF, and leads that no character has.
      {"\xF4\x90\x80\x80", replaced(4)},
      {"\xF4\xBF\xBF\xBF", replaced(4)},
      {"\xF5\x80\x80\x80", replaced(4)},
      {"\xF7\xBF\xBF\xBF", replaced(4)},
      {"\xF8\x88\x80\x80\x80", replaced(5)},
      {"\xFF", replaced(1)},
      // Surrogates: an overlong four-byte form and a pair of three-byte ones
      // (CESU-8) for U+1F600.
      {"\xF0\x8D\xA0\x80", replaced(4)},
      {"\xED\xA0\xBD\xED\xB8\x80", replaced(6)},
      // Cut short: one U+FFFD for what could have begun a character.
      {"\xF0\x9F\x98", replaced(1)},
      {"\xF0\x9F", replaced(1)},
      {"\xF0", replaced(1)},
      {"\xF4\x8F\xBF", replaced(1)},
      {"\xF0\x9F\x98"
       "a",
       replaced(1) + "a"},
      {"\xF0\x9F\xE4\xB8\xAD", replaced(1) + "\xE4\xB8\xAD"},
      {"\xF1\xC3\xA9", replaced(1) + "\xC3\xA9"},
      {"\xF0\x9F\x98\xF0\x9F\x98\x80", replaced(1) + "\xF0\x9F\x98\x80"},
      // A continuation byte too many.
      {"\xF0\x9F\x98\x80\x80", std::string("\xF0\x9F\x98\x80") + replaced(1)},
  };
  const std::string_view fillers[] = {"a", "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80"};
  for (const std::string_view filler : fillers) {
    for (const FourByteCase& c : cases) {
      ASSERT_EQ(lossy_utf8(c.bytes), c.text) << testing::PrintToString(c.bytes);
      // Two steps and more: the sequence on every byte of the first and the
      // second, and across the border of each with the next.
      for (size_t before = 0; before <= 34; ++before) {
        for (const size_t after : {size_t{0}, size_t{8}}) {
          std::string head, tail;
          for (size_t i = 0; i < before; ++i) head.append(filler);
          for (size_t i = 0; i < after; ++i) tail.append(filler);
          const std::string bytes = head + std::string(c.bytes) + tail;
          const std::string at = std::to_string(before) + " × " + testing::PrintToString(filler) +
                                 " before " + testing::PrintToString(c.bytes);
          EXPECT_EQ(valid_utf8_prefix(bytes), valid_utf8_prefix_portable(bytes)) << at;
          EXPECT_EQ(is_valid_utf8(bytes), c.bytes == c.text) << at;
          EXPECT_EQ(lossy_utf8(bytes), head + c.text + tail) << at;
        }
      }
    }
  }
}

TEST(TrimWhitespace, RemovesUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_whitespace(" \t127.0.0.1:9100\r\n"), "127.0.0.1:9100");
  // U+3000, U+00A0, U+2009 and U+0085 are white space; U+200B is not.
  EXPECT_EQ(trim_whitespace("\xE3\x80\x80\xC2\xA0x\xE2\x80\x89\xC2\x85"), "x");
  EXPECT_EQ(trim_whitespace("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");
  EXPECT_EQ(trim_whitespace(" \xE2\x80\x8A "), "");
  EXPECT_EQ(trim_whitespace("a b"), "a b");
}

}  // namespace
}  // namespace drovek
