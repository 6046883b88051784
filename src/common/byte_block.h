// A growable run of bytes that, unlike std::string, leaves the room it grows
// by as it is: forwarded lines are written straight into that room, and
// filling it first would cost about as much as the copying itself.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>

namespace drovek {

class ByteBlock {
 public:
  ByteBlock() = default;
  ByteBlock(ByteBlock&& other) noexcept { swap(other); }
  ByteBlock& operator=(ByteBlock&& other) noexcept {
    ByteBlock taken(std::move(other));
    swap(taken);
    return *this;
  }

  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  char* data() { return bytes_.get(); }
  const char* data() const { return bytes_.get(); }
  std::string_view view() const { return {bytes_.get(), size_}; }

  // Room for at least `capacity` bytes in all; the bytes held stay, the
  // room past them is unwritten.
  void reserve(size_t capacity);
  // The bytes held become the first `size`, which is at most capacity(): the
  // caller has written the room it takes in.
  void set_size(size_t size) { size_ = size; }

  ByteBlock& append(std::string_view bytes);
  void push_back(char byte) { append({&byte, 1}); }
  // Keeps the room, for the next bytes.
  void clear() { size_ = 0; }

  void swap(ByteBlock& other) noexcept {
    std::swap(bytes_, other.bytes_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

 private:
  std::unique_ptr<char[]> bytes_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace drovek
