// Fixtures for the tests of the server child: reading pipes, waiting for
// something to happen, and running a test body in a process of its own; with
// them, the descriptors a process holds and captured standard error.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "fs_fixture.h"
#include "open_fds.h"
#include "stderr_capture.h"

namespace drovek::test {

// Creates the directory and its missing ancestors.
inline void make_dirs(const std::string& path) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0755);
    if (slash == std::string::npos) break;
  }
}

// Everything readable from `fd` until its end; fails the test instead of
// hanging when the end does not come within `timeout`.
inline std::string read_until_end(int fd,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  std::string bytes;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd wait{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) == 0) {
      ADD_FAILURE() << "no end of stream on descriptor " << fd;
      return bytes;
    }
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(got));
  }
}

// Polls `done` until it holds or `timeout` has passed; whether it held.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace drovek::test
