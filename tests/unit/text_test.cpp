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
