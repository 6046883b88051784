#include "common/byte_block.h"

#include <algorithm>
#include <cstring>

namespace drovek {

void ByteBlock::reserve(size_t capacity) {
  if (capacity <= capacity_) return;
  // At least doubled, so that appending byte by byte stays linear.
  const size_t grown = std::max(capacity, 2 * capacity_);
  std::unique_ptr<char[]> bytes(new char[grown]);
  if (size_ > 0) std::memcpy(bytes.get(), bytes_.get(), size_);
  bytes_ = std::move(bytes);
  capacity_ = grown;
}

ByteBlock& ByteBlock::append(std::string_view bytes) {
  if (bytes.empty()) return *this;
  reserve(size_ + bytes.size());
  std::memcpy(bytes_.get() + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
  return *this;
}

}  // namespace drovek
