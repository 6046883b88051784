#include "common/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "lines.h"
#include "platform/platform.h"
#include "process_fixtures.h"
#include "server/forward.h"

extern char** environ;

namespace drovek {
namespace {

using test::eventually;
using test::lines_of;

const std::string kHelper = LOG_EXIT_HELPER_PATH;
const std::string kFiller = "filler\n";

// A pipe that nobody reads, filled until a write would block; the write end
// blocks again afterwards, like a standard error whose reader has stalled.
struct FullPipe {
  FullPipe() {
    auto pipe = platform::cloexec_pipe();
    EXPECT_TRUE(pipe.ok());
    fds[0] = pipe.value().read_end.release();
    fds[1] = pipe.value().write_end.release();
    const int flags = ::fcntl(fds[1], F_GETFL);
    ::fcntl(fds[1], F_SETFL, flags | O_NONBLOCK);
    while (::write(fds[1], kFiller.data(), kFiller.size()) > 0) ++filler_lines;
    EXPECT_EQ(errno, EAGAIN);
    ::fcntl(fds[1], F_SETFL, flags);
  }
  int fds[2] = {-1, -1};
  int filler_lines = 0;
};

// Everything left in the pipe until its end.
std::string drain(int read_end) {
  return test::read_until_end(read_end, std::chrono::seconds(30));
}

TEST(Log, AFullStandardErrorHoldsBackForwardingButNeverOtherThreads) {
  // A logging call that blocks fails the test instead of hanging it.
  struct Deadline {
    Deadline() { ::alarm(60); }
    ~Deadline() { ::alarm(0); }
  } deadline;
  ASSERT_TRUE(flush_log(std::chrono::seconds(10)));
  FullPipe stderr_pipe;
  const int saved_stderr = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  ASSERT_GE(::dup2(stderr_pipe.fds[1], STDERR_FILENO), 0);
  ::close(stderr_pipe.fds[1]);

  // This thread stands for the main thread: far more than the queue holds.
  constexpr int kMainLines = 40000;
  for (int i = 0; i < kMainLines; ++i) log_app("main " + std::to_string(i));

  // A forwarding thread waits instead, and so stops reading its pipe.
  auto server_pipe = platform::cloexec_pipe();
  ASSERT_TRUE(server_pipe.ok());
  std::thread forwarder(forward_output, std::move(server_pipe.value().read_end));
  const int server = server_pipe.value().write_end.get();
  ::fcntl(server, F_SETFL, ::fcntl(server, F_GETFL) | O_NONBLOCK);
  int server_lines = 0;
  EXPECT_TRUE(eventually([&] {
    for (;;) {
      const std::string line = "server " + std::to_string(server_lines) + "\n";
      if (::write(server, line.data(), line.size()) < 0) return errno == EAGAIN;
      ++server_lines;
    }
  })) << "the forwarding thread kept reading";

  std::string text;
  std::thread reader([&] { text = drain(stderr_pipe.fds[0]); });
  server_pipe.value().write_end.reset();
  forwarder.join();
  // Once all is out, there is room again.
  EXPECT_TRUE(flush_log(std::chrono::seconds(30)));
  log_app("after");
  EXPECT_TRUE(flush_log(std::chrono::seconds(30)));
  ::dup2(saved_stderr, STDERR_FILENO);  // the pipe's last write end: the reader sees its end
  ::close(saved_stderr);
  reader.join();
  ::close(stderr_pipe.fds[0]);

  std::vector<std::string> lines = lines_of(text);
  ASSERT_GE(lines.size(), static_cast<size_t>(stderr_pipe.filler_lines));
  lines.erase(lines.begin(), lines.begin() + stderr_pipe.filler_lines);
  // Every forwarded line, in order; the main thread's in order, with counts
  // where lines were dropped, then what it logged once there was room.
  std::vector<std::string> server_seen, main_seen;
  for (const std::string& line : lines) {
    (line.starts_with("[drovek-server] ") ? server_seen : main_seen).push_back(line);
  }
  std::vector<std::string> server_expected;
  for (int i = 0; i < server_lines; ++i) {
    server_expected.push_back("[drovek-server] server " + std::to_string(i));
  }
  EXPECT_EQ(server_seen, server_expected);
  ASSERT_FALSE(main_seen.empty());
  EXPECT_EQ(main_seen.back(), "[drovek-server-app] after");
  main_seen.pop_back();
  // Each run of dropped lines is replaced by its count, so every line is
  // accounted for.
  const std::string main_prefix = "[drovek-server-app] main ";
  const std::string count_prefix = "[drovek-server-app] 已丢弃 ";
  int next = 0;
  int counts = 0;
  for (const std::string& line : main_seen) {
    if (line.starts_with(count_prefix) && line.ends_with(" 行日志")) {
      next += std::stoi(line.substr(count_prefix.size()));
      ++counts;
    } else {
      ASSERT_EQ(line, main_prefix + std::to_string(next));
      ++next;
    }
  }
  EXPECT_EQ(next, kMainLines);
  EXPECT_GE(counts, 1) << "nothing was dropped";
}

// The helper, which logs one line and exits, with standard error into
// `stderr_fd`; its process id once it has logged.
pid_t start_helper_logging_to(int stderr_fd) {
  auto told = platform::cloexec_pipe();
  EXPECT_TRUE(told.ok());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, told.value().write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, stderr_fd, STDERR_FILENO);
  char* const argv[] = {const_cast<char*>(kHelper.c_str()), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, kHelper.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  told.value().write_end.reset();
  // Its standard output ends only with the process: read just the one byte.
  char byte = 0;
  EXPECT_EQ(::read(told.value().read_end.get(), &byte, 1), 1);
  return pid;
}

// Whether the process ended within 10 s; it is reaped either way.
bool ends_by_itself(pid_t pid) {
  int status = 0;
  const bool ended = eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  return ended;
}

TEST(Log, QueuedLinesGetOutAtExit) {
  FullPipe stderr_pipe;
  const pid_t helper = start_helper_logging_to(stderr_pipe.fds[1]);
  ::close(stderr_pipe.fds[1]);
  // The helper is exiting now, its line still queued behind the full pipe.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(drain(stderr_pipe.fds[0]).ends_with("filler\n[drovek-server-app] last words\n"));
  ::close(stderr_pipe.fds[0]);
  EXPECT_TRUE(ends_by_itself(helper));
}

TEST(Log, AStalledStandardErrorNeverHoldsTheExitUp) {
  FullPipe stderr_pipe;
  const pid_t helper = start_helper_logging_to(stderr_pipe.fds[1]);
  EXPECT_TRUE(ends_by_itself(helper)) << "the exit waited for standard error";
  ::close(stderr_pipe.fds[0]);
  ::close(stderr_pipe.fds[1]);
}

}  // namespace
}  // namespace drovek
