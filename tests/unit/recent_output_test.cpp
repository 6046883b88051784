/*
 * Checks a bounded store of output lines: they arrive complete, each behind a prefix, and text()
 * gives the newest ones back without it, joined by line feeds with none at the end. Both bounds
 * are tried, the number of lines and kMaxBytes, and a single line longer than the byte limit.
 */
#include "server/recent_output.h"

#include <gtest/gtest.h>

#include <string>

namespace drovek {
namespace {

constexpr std::string_view kPrefix = "[drovek-server] ";

// The lines as the forwarding writes them.
std::string forwarded(int first, int last) {
  std::string text;
  for (int i = first; i <= last; ++i)
    text += std::string(kPrefix) + "line " + std::to_string(i) + "\n";
  return text;
}

std::string plain(int first, int last) {
  std::string text;
  for (int i = first; i <= last; ++i) {
    if (i > first) text += "\n";
    text += "line " + std::to_string(i);
  }
  return text;
}

TEST(RecentOutput, KeepsTheLastThirtyLinesInOrderAcrossWrites) {
  RecentOutput recent;
  EXPECT_EQ(recent.text(), "");
  recent.keep(forwarded(1, 20), kPrefix);
  EXPECT_EQ(recent.text(), plain(1, 20));
  recent.keep(forwarded(21, 40), kPrefix);
  EXPECT_EQ(recent.text(), plain(11, 40));
  recent.keep(forwarded(41, 1000), kPrefix);
  EXPECT_EQ(recent.text(), plain(971, 1000));
  // Empty lines are lines too.
  recent.keep(std::string(kPrefix) + "\n" + std::string(kPrefix) + "after\n", kPrefix);
  // Two lines came in, so 971 and 972 fell out; the empty one shows as two line feeds in a row.
  EXPECT_EQ(recent.text(), plain(973, 1000) + "\n\nafter");
}

TEST(RecentOutput, KeepsAtMostSixteenKibibytesOfTheNewestLines) {
  const std::string a(7000, 'a'), b(7000, 'b'), c(7000, 'c');
  const std::string line_a = std::string(kPrefix) + a + "\n";
  const std::string line_b = std::string(kPrefix) + b + "\n";
  const std::string line_c = std::string(kPrefix) + c + "\n";
  // Three lines of 7000 bytes take 21002 with the line feeds between them, past the limit; the
  // newest two take 14001 and fit.
  for (const bool one_write : {true, false}) {
    SCOPED_TRACE(one_write ? "in one write" : "in three");
    RecentOutput recent;
    if (one_write) {
      recent.keep(line_a + line_b + line_c, kPrefix);
    } else {
      for (const std::string* line : {&line_a, &line_b, &line_c}) recent.keep(*line, kPrefix);
    }
    EXPECT_EQ(recent.text(), b + "\n" + c);
  }

  // Exactly the limit, line feeds between the lines counted.
  RecentOutput full;
  // Half the limit less one, a line feed, and the same again plus one byte add up to kMaxBytes
  // exactly, so the x line before them has no room.
  const std::string half(RecentOutput::kMaxBytes / 2 - 1, 'h');
  full.keep(std::string(kPrefix) + "x\n" + std::string(kPrefix) + half + "\n" +
                std::string(kPrefix) + half + "h\n",
            kPrefix);
  EXPECT_EQ(full.text(), half + "\n" + half + "h");
  EXPECT_EQ(full.text().size(), RecentOutput::kMaxBytes);
}

TEST(RecentOutput, CutsALineTooLongAloneBeforeACharacterItCannotHoldWhole) {
  // A three-byte character across the limit goes whole.
  const std::string kept(RecentOutput::kMaxBytes - 1, 'a');
  // One byte of room is left after kept and the character needs three, so the cut falls before it.
  const std::string line = kept + "\xE4\xB8\xAD" + std::string(5000, 'z');
  RecentOutput recent;
  recent.keep(forwarded(1, 3), kPrefix);
  recent.keep(std::string(kPrefix) + line + "\n", kPrefix);
  EXPECT_EQ(recent.text(), kept);
  // The lines after it push it out as they would any other.
  recent.keep(forwarded(4, 4), kPrefix);
  EXPECT_EQ(recent.text(), "line 4");
}

}  // namespace
}  // namespace drovek
