#include "server/sidecar.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/fs.h"
#include "common/spawn.h"
#include "common/text.h"
#include "process_fixtures.h"

namespace drovek {
namespace {

using test::expect_in_own_process;
using test::open_fds;
using test::read_until_end;
using test::StderrCapture;
using test::TempDir;

const std::string kFdReport = FD_REPORT_PATH;

struct Finished {
  std::string out;
  std::string err;
  std::optional<ChildExit> exit;
};

// Reads both pipes to their end, closes them and reaps the child.
Finished finish(LaunchedChild& child) {
  Finished finished;
  finished.out = read_until_end(child.stdout_pipe.get());
  finished.err = read_until_end(child.stderr_pipe.get());
  child.stdout_pipe.reset();
  child.stderr_pipe.reset();
  finished.exit = child.process.wait();
  return finished;
}

void expect_reaped(pid_t pid) {
  int status;
  errno = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD) << "process " << pid << " was not reaped";
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH) << "process " << pid << " is still there";
}

TEST(LaunchSidecar, ChildGetsItsArgumentTheNullDeviceAndNothingElseOfTheShell) {
  // A descriptor opened without close-on-exec, as a careless library would.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  ASSERT_EQ(::dup2(leaked, 100), 100);
  // The shell ignores SIGPIPE for itself; a blocked signal may come with the
  // supervision thread.
  const auto old_sigpipe = ::signal(SIGPIPE, SIG_IGN);
  sigset_t usr1, old_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);
  const std::set<int> before = open_fds();

  const std::string config = "/tmp/a dir/配置 \"x\".toml";
  Result<LaunchedChild> launched = launch_sidecar(kFdReport, config);
  ASSERT_TRUE(launched.ok()) << launched.message();
  LaunchedChild& child = launched.value();

  // The shell keeps the two read ends, and nothing of the write ends.
  std::set<int> expected_fds = before;
  expected_fds.insert({child.stdout_pipe.get(), child.stderr_pipe.get()});
  EXPECT_EQ(open_fds(), expected_fds);
  for (int fd : {child.stdout_pipe.get(), child.stderr_pipe.get()}) {
    EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  }

  const Finished finished = finish(child);
  EXPECT_EQ(finished.out, "argv[0]=" + kFdReport + "\nargv[1]=" + config +
                              "\nfds=0 1 2\nstdin=null\nsigpipe=default\nblocked=none\n");
  EXPECT_EQ(finished.err, "on stderr\n");
  EXPECT_EQ(finished.exit, (ChildExit{ChildExit::Kind::Code, 0}));
  EXPECT_EQ(open_fds(), before);

  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::signal(SIGPIPE, old_sigpipe);
  ::close(100);
  ::close(leaked);
}

TEST(LaunchSidecar, FailureNamesThePathAndTheErrorAndLeavesNoDescriptor) {
  const std::set<int> before = open_fds();
  Result<LaunchedChild> launched = launch_sidecar("/nonexistent/drovek-\xFF", "c.toml");
  ASSERT_FALSE(launched.ok());
  EXPECT_EQ(launched.message(),
            "启动 /nonexistent/drovek-\xEF\xBF\xBD 失败: No such file or directory (os error 2)");
  EXPECT_EQ(open_fds(), before);
}

TEST(LaunchSidecar, RelativeProgramIsTakenFromTheWorkingDirectoryNeverFromPath) {
  const std::string dir = parent_path(kFdReport);
  const std::string name = kFdReport.substr(dir.size() + 1);
  char old_cwd[4096];
  ASSERT_NE(::getcwd(old_cwd, sizeof old_cwd), nullptr);
  const char* old_path = std::getenv("PATH");
  const std::string saved_path = old_path != nullptr ? old_path : "";
  ::setenv("PATH", dir.c_str(), 1);

  TempDir elsewhere;
  ASSERT_EQ(::chdir(elsewhere.path().c_str()), 0);
  Result<LaunchedChild> from_path = launch_sidecar(name, "c");
  EXPECT_FALSE(from_path.ok());
  if (!from_path.ok()) {
    EXPECT_EQ(from_path.message(),
              "启动 " + name + " 失败: No such file or directory (os error 2)");
  } else {
    finish(from_path.value());
  }

  ASSERT_EQ(::chdir(dir.c_str()), 0);
  Result<LaunchedChild> from_cwd = launch_sidecar(name, "c");
  ASSERT_TRUE(from_cwd.ok()) << from_cwd.message();
  EXPECT_EQ(finish(from_cwd.value()).out.substr(0, 9 + name.size()), "argv[0]=" + name + "\n");

  ::chdir(old_cwd);
  ::setenv("PATH", saved_path.c_str(), 1);
}

// A child that waits to be killed; it ends itself after a while, so that a
// broken stop cannot leave it behind for good.
pid_t fork_waiting_child() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(30);
    for (;;) ::pause();
  }
  return pid;
}

void stop_kills_reaps_and_closes_the_slot() {
  ::alarm(20);  // fail rather than hang when the stop does not kill
  const pid_t pid = fork_waiting_child();
  ASSERT_GT(pid, 0);
  std::optional<SidecarClaim> claim = claim_sidecar_slot();
  ASSERT_TRUE(claim);
  std::move(*claim).fill(SidecarProcess(pid));
  {
    StderrCapture stderr_capture;
    stop_sidecar();
    stop_sidecar();  // the slot is closed now: nothing to do
    EXPECT_EQ(stderr_capture.text(), "");
  }
  expect_reaped(pid);

  // Once the exit has begun no launch may claim the slot.
  EXPECT_FALSE(claim_sidecar_slot());
}

TEST(StopSidecar, KillsAndReapsTheChildAndClosesTheSlot) {
  expect_in_own_process(stop_kills_reaps_and_closes_the_slot);
}

void stop_reaps_a_dead_child_quietly() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(7);
  ASSERT_GT(pid, 0);
  siginfo_t info;
  // Wait until it has died, but leave it unreaped.
  ASSERT_EQ(::waitid(P_PID, pid, &info, WEXITED | WNOWAIT), 0);
  std::optional<SidecarClaim> claim = claim_sidecar_slot();
  ASSERT_TRUE(claim);
  std::move(*claim).fill(SidecarProcess(pid));
  StderrCapture stderr_capture;
  stop_sidecar();
  EXPECT_EQ(stderr_capture.text(), "");
  expect_reaped(pid);
}

TEST(StopSidecar, ReapsAChildThatHasDiedOnItsOwnQuietly) {
  expect_in_own_process(stop_reaps_a_dead_child_quietly);
}

void stop_during_a_launch_waits_for_its_child() {
  ::alarm(20);
  std::optional<SidecarClaim> claim = claim_sidecar_slot();
  ASSERT_TRUE(claim);
  std::atomic<bool> stopped{false};
  std::thread exit_path([&] {
    stop_sidecar();
    stopped = true;
  });
  // The launch is still under way: the stop must wait for its child.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(stopped);
  const pid_t pid = fork_waiting_child();
  ASSERT_GT(pid, 0);
  std::move(*claim).fill(SidecarProcess(pid));
  exit_path.join();
  expect_reaped(pid);
}

TEST(StopSidecar, DuringALaunchWaitsForTheChildAndStopsIt) {
  expect_in_own_process(stop_during_a_launch_waits_for_its_child);
}

void stop_after_a_failed_launch_stops_nothing() {
  ::alarm(20);
  ASSERT_TRUE(claim_sidecar_slot());  // and given up at once
  stop_sidecar();                     // returns at once: nothing was launched
  EXPECT_FALSE(claim_sidecar_slot());
}

TEST(StopSidecar, AfterAFailedLaunchReturnsAtOnce) {
  expect_in_own_process(stop_after_a_failed_launch_stops_nothing);
}

TEST(StopSidecar, DoesNothingWhenNoChildWasStored) {
  expect_in_own_process([] {
    const pid_t bystander = fork_waiting_child();
    ASSERT_GT(bystander, 0);
    stop_sidecar();
    int status;
    EXPECT_EQ(::waitpid(bystander, &status, WNOHANG), 0) << "a child not in the slot was touched";
    kill_and_reap(bystander);
    expect_reaped(bystander);
  });
}

}  // namespace
}  // namespace drovek
