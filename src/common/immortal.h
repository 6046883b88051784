#pragma once

#include <new>
#include <utility>

namespace drovek {

// Holds a value that is never destroyed. Process-wide locks live in one: the
// detached forwarding and supervision threads may still take them while the
// process exits, after static destructors have run (on macOS a destroyed
// std::mutex fails to lock).
template <typename T>
class Immortal {
 public:
  template <typename... Args>
  constexpr explicit Immortal(Args&&... args) : value_(std::forward<Args>(args)...) {}
  ~Immortal() {}
  Immortal(const Immortal&) = delete;
  Immortal& operator=(const Immortal&) = delete;

  T& get() { return value_; }

 private:
  union {
    T value_;
  };
};

}  // namespace drovek
