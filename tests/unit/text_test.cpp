#include "common/text.h"

#include <gtest/gtest.h>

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
