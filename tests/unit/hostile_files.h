// Files that are not what a settings file should be, for the tests of the
// code that reads and writes them: FIFOs, devices and files over the limit;
// and a bound on a call that could block on one of them.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "fs_fixture.h"

namespace drovek::test {

// A FIFO at a path. With `writer`, the test holds its write end open without
// ever writing, so a reader that got past the open waits for data for good.
class Fifo {
 public:
  explicit Fifo(std::string path, bool writer = false) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo " << path_;
    // Read and write at once, so that opening does not wait for a reader.
    if (writer) held_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
  }
  ~Fifo() { release(); }
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;

  const std::string& path() const { return path_; }

  // Ends a blocked open or read on the other side: a writer comes and goes,
  // so the reader sees the end of the stream.
  void release() {
    if (held_ < 0) held_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (held_ >= 0) ::close(held_);
    held_ = -1;
  }

  bool still_a_fifo() const {
    struct stat st;
    return ::lstat(path_.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
  }

 private:
  std::string path_;
  int held_ = -1;
};

// Runs `call` on a thread of its own. When it has not returned within two
// seconds the test fails, and `release` unblocks it so that the test ends
// rather than hangs.
template <typename T>
T returns_in_time(std::function<T()> call, const std::function<void()>& release) {
  std::packaged_task<T()> task(std::move(call));
  std::future<T> result = task.get_future();
  std::thread thread(std::move(task));
  if (result.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
    ADD_FAILURE() << "the call blocked";
    release();
  }
  thread.join();
  return result.get();
}

// A file of `size` bytes: `head`, then blanks.
inline void write_sized_file(const std::string& path, std::string_view head, size_t size) {
  write_bytes(path, std::string(head) + std::string(size - head.size(), ' '));
}

}  // namespace drovek::test
