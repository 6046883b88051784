// What the process sets up before anything else runs.
#include "main/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace drovek {
namespace {

TEST(PrepareProcess, ClosedStandardStreamsAreReopenedOnTheNullDeviceAndSigpipeIsIgnored) {
  // The test process's own streams and SIGPIPE come back once it is done.
  int saved[3];
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    saved[fd] = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  }
  struct sigaction saved_pipe_action;
  ::sigaction(SIGPIPE, nullptr, &saved_pipe_action);
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::close(fd);
  prepare_process();
  struct stat null_device;
  ::stat("/dev/null", &null_device);
  bool all_null = true;
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    struct stat stream;
    all_null = all_null && ::fstat(fd, &stream) == 0 && stream.st_rdev == null_device.st_rdev &&
               (::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0;
  }
  struct sigaction pipe_action;
  ::sigaction(SIGPIPE, nullptr, &pipe_action);
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    ::dup2(saved[fd], fd);
    ::close(saved[fd]);
  }
  ::sigaction(SIGPIPE, &saved_pipe_action, nullptr);
  EXPECT_TRUE(all_null);
  EXPECT_EQ(pipe_action.sa_handler, SIG_IGN);
}

}  // namespace
}  // namespace drovek
