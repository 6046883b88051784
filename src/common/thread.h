#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include "common/result.h"

namespace drovek {

namespace detail {
Result<void, OsError> start_thread(void* (*run)(void*), void* arg, size_t stack_size);
}  // namespace detail

// Starts `body` (which may own what it captures: descriptors, processes) on a
// new detached thread with the given stack size; nobody joins it. When the
// thread cannot be created, `body` is dropped here.
template <typename Body>
Result<void, OsError> start_detached_thread(Body body, size_t stack_size = 0) {
  auto owned = std::make_unique<Body>(std::move(body));
  void* (*run)(void*) = [](void* arg) -> void* {
    const std::unique_ptr<Body> body(static_cast<Body*>(arg));
    (*body)();
    return nullptr;
  };
  Result<void, OsError> started = detail::start_thread(run, owned.get(), stack_size);
  if (started.ok()) (void)owned.release();  // the thread owns it now
  return started;
}

}  // namespace drovek
