/*
 * Feeds byte chunks to a LineSplitter and compares the prefixed lines it writes into a ByteBlock.
 * Fixed tables cover line endings, invalid UTF-8 and the piece limit through split(); generated
 * streams then vary line length, prefix and chunk size, where the result must not depend on how
 * the stream was cut. The last test feeds a stream without line feeds to bound what is held back.
 * Text without a line feed at the end of a stream comes out only with finish().
 */
#include "server/line_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/byte_block.h"
#include "common/text.h"
#include "lines.h"

namespace drovek {
namespace {

using test::lines_of;

// U+FFFD in UTF-8: three bytes, which matters where the piece limit is counted.
const std::string kReplacement = "\xEF\xBF\xBD";

// Each chunk is one call of feed; `lines` is what is expected with the prefix taken off.
struct SplitCase {
  const char* what;
  std::vector<std::string> chunks;
  std::vector<std::string> lines;
};

// The lines the splitter makes of the chunks, with a piece limit of `limit`.
std::vector<std::string> split(const std::vector<std::string>& chunks, size_t limit) {
  LineSplitter splitter("> ", limit);
  ByteBlock out;
  for (const std::string& chunk : chunks) splitter.feed(chunk, out);
  // Writes what is still held back, such as the "b" of "a\r\nb".
  splitter.finish(out);
  std::vector<std::string> lines = lines_of(out.view());
  for (std::string& line : lines) {
    EXPECT_TRUE(line.starts_with("> ")) << line;
    line.erase(0, 2);
  }
  return lines;
}

TEST(LineSplitter, CutsAtLineFeedsAndReplacesWhatIsNotUtf8) {
  const std::string long_line(20000, 'x');
  // A CR at the end of a chunk cannot be judged before the next byte: "a\r" then "\nb\r" loses it
  // as part of CR LF, while "c\r" at the end of the stream keeps it. In "a\xE4\xB8z\xC0\xAF" the
  // cut-short pair \xE4\xB8 gives one replacement, but \xC0 and \xAF give one each.
  const SplitCase cases[] = {
      {"CR LF and a last line without LF", {"a\r\nb"}, {"a", "b"}},
      {"a CR elsewhere stays", {"a\rb\n", "c\r"}, {"a\rb", "c\r"}},
      {"CR LF split across chunks", {"a\r", "\nb\r", "\n"}, {"a", "b"}},
      {"only one CR is removed", {"x\r\r\n"}, {"x\r"}},
      {"empty lines", {"\n", "\r\n"}, {"", ""}},
      {"a line over several chunks", {"ab", "", "cd\nef"}, {"abcd", "ef"}},
      {"a character split across chunks", {"\xE4", "\xB8", "\xAD\n"}, {"\xE4\xB8\xAD"}},
      {"a long line comes out whole",
       {long_line.substr(0, 8192), long_line.substr(8192), "\n"},
       {long_line}},
      {"nothing at all", {}, {}},
      {"forwarding goes on after an invalid line",
       {"ok\n\xFF\nafter\n", "more\n"},
       {"ok", kReplacement, "after", "more"}},
      {"each invalid sequence is one replacement",
       {"a\xE4\xB8z\xC0\xAF\n"},
       {"a" + kReplacement + "z" + kReplacement + kReplacement}},
      {"a character cut short at the end of a line",
       {"\xE4\xB8\r\n", "next\n"},
       {kReplacement, "next"}},
      {"a character cut short across chunks", {"\xE4", "x\n"}, {kReplacement + "x"}},
      {"a character cut short at the end of the stream",
       {"ok\nend\xC3"},
       {"ok", "end" + kReplacement}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(split(c.chunks, LineSplitter::kMaxLineBytes), c.lines) << c.what;
  }
}

// The piece limit counts the bytes written for the line, after replacement,
// without prefix and line feed; here it is 8.
TEST(LineSplitter, CutsAnOverlongLineIntoPiecesAtCharacterBoundaries) {
  // With 7 bytes written, a three-byte character would make 10, so the piece ends at 7 and the
  // character opens the next. "12345678\r" then "x" gives "\rx", because the CR turned out not to
  // belong to a line ending. One expected string is written in two parts so that the 8 is not read
  // as a further digit of the hex escape.
  const SplitCase cases[] = {
      {"exactly the limit", {"12345678\n"}, {"12345678"}},
      {"one byte more", {"123456789\n"}, {"12345678", "9"}},
      {"the CR of CR LF does not count", {"12345678\r\n"}, {"12345678"}},
      {"nor when CR and LF come apart", {"12345678", "\r", "\n"}, {"12345678"}},
      {"a CR followed by more is part of the line", {"12345678\r", "x\n"}, {"12345678", "\rx"}},
      {"a CR at the end of the stream stays", {"123456789\r"}, {"12345678", "9\r"}},
      {"only the last CR goes", {"123456789\r\r\n"}, {"12345678", "9\r"}},
      {"a character never split", {"1234567\xE4\xB8\xAD\n"}, {"1234567", "\xE4\xB8\xAD"}},
      {"nor split when it comes in bytes",
       {"1234567\xE4", "\xB8", "\xAD", "8\n"},
       {"1234567",
        "\xE4\xB8\xAD"
        "8"}},
      {"a replacement counts three bytes", {"1234567\xFF\n"}, {"1234567", kReplacement}},
      {"many pieces over small chunks",
       {"abc", "defgh", "ijklmnop", "qrst\n"},
       {"abcdefgh", "ijklmnop", "qrst"}},
      {"the line after starts afresh", {"123456789\nab\n"}, {"12345678", "9", "ab"}},
  };
  for (const SplitCase& c : cases) EXPECT_EQ(split(c.chunks, 8), c.lines) << c.what;
}

// Short lines and prefixes are copied in fixed-size steps: every length of
// each, in one chunk and with the last line at its very end.
TEST(LineSplitter, CopiesEveryLineWholeWhateverItsLengthAndThePrefixes) {
  for (const std::string& prefix : {std::string(), std::string("> "), std::string(16, 'p'),
                                    std::string(17, 'p'), std::string(40, 'p')}) {
    std::string stream;
    std::string expected;
    for (size_t length = 0; length <= 40; ++length) {
      std::string line;
      // Both fillers are three bytes long. For length 8 the loop adds "abc" and one character, 6
      // bytes, and the append below it adds "zz".
      for (size_t i = 0; line.size() + 3 <= length; ++i) {
        line.append(i % 2 ? "\xE4\xB8\xAD" : "abc");
      }
      line.append(length - line.size(), 'z');
      stream.append(line).append(length % 2 ? "\r\n" : "\n");
      expected.append(prefix).append(line).push_back('\n');
    }
    LineSplitter splitter(prefix);
    ByteBlock out;
    // No finish() here: the stream ends in a line feed, so feed alone must have written every
    // line.
    splitter.feed(stream, out);
    EXPECT_EQ(out.view(), expected) << prefix.size() << "-byte prefix";
  }
}

// Many short lines are checked for UTF-8 in one go: an invalid byte among
// them, or a character across the end of what is checked at once, must
// leave every line as it would be alone, in one chunk or in several.
TEST(LineSplitter, ShortLinesComeOutAsEachAloneWouldAroundAnInvalidOne) {
  std::string stream;
  std::string expected;
  for (size_t n = 0; n < 2000; ++n) {
    std::string line;
    for (size_t i = 0; i < n % 7; ++i) line.append(i % 3 ? "\xE4\xB8\xAD" : "\xC3\xA9");
    if (n % 5 == 0) line.append(n % 2 ? "x" : "xy");
    if (n % 97 == 3) line.insert(n % (line.size() + 1), n % 2 ? "\xFF" : "\xE4\xB8");
    stream.append(line).append(n % 4 == 1 ? "\r\n" : "\n");
    // The expected text comes from converting each line alone, so an invalid line cannot affect
    // its neighbours in it.
    expected.append("> ").append(lossy_utf8(line)).push_back('\n');
  }
  // The smaller sizes cut lines, characters and CR LF pairs at shifting places; the first feeds
  // everything at once.
  for (const size_t chunk : {stream.size(), size_t{4096}, size_t{1000}, size_t{17}}) {
    LineSplitter splitter("> ");
    ByteBlock out;
    for (size_t at = 0; at < stream.size(); at += chunk) {
      splitter.feed(std::string_view(stream).substr(at, chunk), out);
    }
    splitter.finish(out);
    EXPECT_EQ(out.view(), expected) << "chunks of " << chunk;
  }
}

TEST(LineSplitter, HoldsBackNoMoreThanAPieceWhateverTheStream) {
  LineSplitter splitter("");
  ByteBlock out;
  const std::string chunk = std::string(8191, 'z') + "\xE4";  // every read ends mid-character
  size_t fed = 0;
  size_t pieces = 0;
  for (int i = 0; i < 2048; ++i) {  // 16 MiB without a line feed
    splitter.feed(chunk, out);
    fed += chunk.size();
    for (const std::string& piece : lines_of(out.view())) {
      ASSERT_LE(piece.size(), LineSplitter::kMaxLineBytes);
      // finish() is never called and no line feed is fed, so a piece appears only because the
      // limit was reached, and each must be full.
      ASSERT_EQ(piece.size(), LineSplitter::kMaxLineBytes) << "only the last piece may be short";
      ++pieces;
    }
    // Without this the next round would count the same pieces again.
    out.clear();
    // Bytes fed less bytes written stand for what is still held back. The 3 leaves room for a
    // character not yet complete.
    ASSERT_LE(fed - pieces * LineSplitter::kMaxLineBytes, LineSplitter::kMaxLineBytes + 3);
  }
}

}  // namespace
}  // namespace drovek
