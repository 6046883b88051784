// Fixtures for the tests of the server child: reading pipes, waiting for
// something to happen, the descriptors a process holds, standard error read
// while it is being captured, and running a test body in a process of its own.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "fs_fixture.h"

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

// The descriptors this process holds open.
inline std::set<int> open_fds() {
  std::set<int> fds;
  DIR* dir = ::opendir("/dev/fd");
  if (dir == nullptr) return fds;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') fds.insert(std::atoi(entry->d_name));
  }
  fds.erase(::dirfd(dir));
  ::closedir(dir);
  return fds;
}

// Sends standard error into a temporary file while it exists (the test
// framework itself writes to standard output).
class StderrCapture {
 public:
  StderrCapture() {
    file_ = ::open((dir_ / "stderr").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (file_ < 0 || saved_ < 0 || ::dup2(file_, STDERR_FILENO) < 0) {
      ADD_FAILURE() << "cannot capture standard error";
    }
  }
  ~StderrCapture() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    ::close(file_);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // What has been written so far.
  std::string text() const {
    std::string bytes;
    char buffer[4096];
    for (off_t at = 0;;) {
      const ssize_t got = ::pread(file_, buffer, sizeof buffer, at);
      if (got <= 0) return bytes;
      bytes.append(buffer, static_cast<size_t>(got));
      at += got;
    }
  }

 private:
  TempDir dir_;
  int file_ = -1;
  int saved_ = -1;
};

// Runs `scenario` in a child process of its own and fails when a check in it
// fails. For tests that stop the server child: the process-wide child slot,
// once closed at exit, stays closed for the rest of the process.
inline void expect_in_own_process(const std::function<void()>& scenario) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        scenario();
        // The child's failures reach the parent only through standard error.
        const ::testing::TestResult& result =
            *::testing::UnitTest::GetInstance()->current_test_info()->result();
        for (int i = 0; i < result.total_part_count(); ++i) {
          const ::testing::TestPartResult& part = result.GetTestPartResult(i);
          if (part.failed()) {
            std::fprintf(stderr, "%s:%d: %s\n", part.file_name(), part.line_number(),
                         part.message());
          }
        }
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace drovek::test
