#include "standin/escapes.h"

#include <gtest/gtest.h>

namespace drovek::standin {
namespace {

struct EscapeCase {
  std::string_view text;
  std::string_view bytes;
};

TEST(DecodeEscapes, SpellsTheBytesATestNeeds) {
  const EscapeCase cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"a\\r\\nb", "a\r\nb"},
      {"\\n", "\n"},
      {"tab\\there", "tab\there"},
      {"back\\\\slash", "back\\slash"},
      // A doubled backslash does not start an escape of the next letter.
      {"\\\\n", "\\n"},
      {"\\xff", "\xff"},
      {"\\xFF\\x00z", std::string_view("\xff\0z", 3)},
      {"\\x41\\x4a\\x4B", "AJK"},
      // Bytes that are not ASCII pass through as they are.
      {"\xE4\xB8\xAD\\n", "\xE4\xB8\xAD\n"},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_escapes(c.text);
    ASSERT_TRUE(decoded.ok()) << c.text << ": " << decoded.message();
    EXPECT_EQ(decoded.value(), c.bytes) << c.text;
  }
}

TEST(DecodeEscapes, RefusesWhatSpellsNothing) {
  const std::string_view cases[] = {"\\", "ab\\", "\\q", "\\x", "\\x4", "\\x4g", "\\xg4", "\\0"};
  for (auto text : cases) {
    EXPECT_FALSE(decode_escapes(text).ok()) << text;
  }
}

}  // namespace
}  // namespace drovek::standin
