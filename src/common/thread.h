#pragma once

#include <cstddef>
#include <functional>

namespace drovek {

// Starts `body` on a new detached thread with the given stack size; nobody
// joins it. False when the thread cannot be created (`body` is then dropped).
bool spawn_detached(std::function<void()> body, size_t stack_size = 0);

}  // namespace drovek
