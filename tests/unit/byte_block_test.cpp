/*
 * Tests the growing byte buffer in two respects: its contents survive growth, and its storage
 * changes hands on swap and move. The first test runs the block beside a std::string that gets the
 * same bytes and compares them at the end. The second follows the address of the storage.
 */
#include "common/byte_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

namespace drovek {
namespace {

TEST(ByteBlock, KeepsItsBytesAsItGrowsByAppendsAndByWritingIntoItsRoom) {
  ByteBlock block;
  std::string expected;
  for (size_t n = 0; n < 300; ++n) {
    // Lengths run from 0 to 36 and start again, so empty pieces are appended too, at n = 0, 37 and
    // so on.
    const std::string piece(n % 37, static_cast<char>('a' + n % 26));
    block.append(piece).push_back('\n');
    expected.append(piece).push_back('\n');
    if (n % 10 == 0) {
      // As the splitter writes: room first, then the bytes, then the size.
      block.reserve(block.size() + 5);
      // reserve may move the storage, so data() is asked for only after it.
      std::memcpy(block.data() + block.size(), "12345", 5);
      block.set_size(block.size() + 5);
      expected.append("12345");
    }
    ASSERT_GE(block.capacity(), block.size());
  }
  EXPECT_EQ(block.view(), expected);

  const size_t capacity = block.capacity();
  block.clear();
  EXPECT_TRUE(block.empty());
  EXPECT_EQ(block.capacity(), capacity) << "the room stays for the next bytes";
}

TEST(ByteBlock, SwapAndMoveHandOverTheBytesWithoutCopying) {
  ByteBlock first;
  first.append("lines");
  // Equal text could also come from a copy; the same address could not.
  const char* const storage = first.data();
  ByteBlock second;
  second.append("other");
  first.swap(second);
  EXPECT_EQ(first.view(), "other");
  EXPECT_EQ(second.view(), "lines");
  EXPECT_EQ(second.data(), storage);

  ByteBlock moved(std::move(second));
  EXPECT_EQ(moved.view(), "lines");
  EXPECT_EQ(moved.data(), storage);
  // The target still holds "other" here, so this is a move onto a block with contents.
  first = std::move(moved);
  EXPECT_EQ(first.view(), "lines");
  EXPECT_EQ(first.data(), storage);
}

}  // namespace
}  // namespace drovek
