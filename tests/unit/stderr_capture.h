// Standard error sent into a file while a test reads what the code under test
// writes there (the test framework itself writes to standard output).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "common/log.h"
#include "fs_fixture.h"

namespace drovek::test {

// Captures standard error while it exists. Lines are written by a thread of
// their own, so each change of hands first waits for what is queued: lines
// logged before the capture stay out of it, those logged during it stay in.
class StderrCapture {
 public:
  StderrCapture() {
    flush();
    file_ = ::open((dir_ / "stderr").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (file_ < 0 || saved_ < 0 || ::dup2(file_, STDERR_FILENO) < 0) {
      ADD_FAILURE() << "cannot capture standard error";
    }
  }
  ~StderrCapture() {
    flush();
    if (saved_ >= 0) {
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
    }
    if (file_ >= 0) ::close(file_);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // What has been written so far.
  std::string text() const {
    flush();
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
  static void flush() {
    EXPECT_TRUE(flush_log(std::chrono::seconds(10))) << "standard error did not take the lines";
  }

  TempDir dir_;
  int file_ = -1;
  int saved_ = -1;
};

// Runs `body` and gives what it wrote to standard error.
template <typename Body>
std::string capture_stderr(Body&& body) {
  StderrCapture capture;
  body();
  return capture.text();
}

}  // namespace drovek::test
