// What the process sets up before anything else runs.
#include "main/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "process_fixtures.h"

namespace drovek {
namespace {

TEST(PrepareProcess, ClosedStandardStreamsAreReopenedOnTheNullDeviceAndSigpipeIsIgnored) {
  test::expect_in_own_process([] {
    const int saved_stderr = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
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
    ::dup2(saved_stderr, STDERR_FILENO);  // so that failures can be told
    EXPECT_TRUE(all_null);
    EXPECT_EQ(pipe_action.sa_handler, SIG_IGN);
  });
}

}  // namespace
}  // namespace drovek
