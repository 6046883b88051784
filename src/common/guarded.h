// A process-wide cell reached only under its own lock. The lock is held for a
// single read or store of the value, never across other work.
#pragma once

#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "common/immortal.h"
#include "common/log.h"

namespace drovek {

// Takes the lock; a lock that cannot be taken is a fatal error named `name`.
inline std::unique_lock<std::mutex> lock_or_die(std::mutex& mutex, const char* name) {
  try {
    return std::unique_lock(mutex);
  } catch (const std::system_error&) {
    fatal(name);
  }
}

template <typename T>
class Guarded {
 public:
  // `lock_name` is the fatal message when the lock cannot be taken.
  explicit constexpr Guarded(const char* lock_name) : lock_name_(lock_name) {}

  std::optional<T> read() const {
    auto lock = acquire();
    return value_;
  }
  void store(T value) {
    auto lock = acquire();
    value_ = std::move(value);
  }
  // Runs `f` on the held value while the lock is held; `f` must not block.
  template <typename F>
  auto with(F&& f) {
    auto lock = acquire();
    return f(value_);
  }

 private:
  std::unique_lock<std::mutex> acquire() const { return lock_or_die(mutex_.get(), lock_name_); }

  const char* lock_name_;
  mutable Immortal<std::mutex> mutex_;
  std::optional<T> value_;
};

}  // namespace drovek
