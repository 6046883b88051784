#include "server/launched_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/fs.h"
#include "common/log.h"
#include "common/text.h"
#include "platform/platform.h"
#include "platform/spawn.h"
#include "process_fixtures.h"
#include "server/forward.h"
#include "unused_port.h"

namespace drovek {
namespace {

using test::open_fds;
using test::read_until_end;
using test::ScopedEnv;
using test::StderrCapture;
using test::TempDir;

const std::string kFdReport = FD_REPORT_PATH;

// What finish() collects; `exit` stays empty when no end was there at once, or when the end
// carries no exit status.
struct Finished {
  std::string out;
  std::string err;
  std::optional<ChildExit> exit;
};

// Reads both pipes to their end and closes them, then reaps the server as
// its I/O thread does.
Finished finish(ServerLaunch& launch) {
  Finished finished;
  // One pipe is read to its end before the other is touched, so this suits children that write
  // little: one that filled the standard error pipe first would block while still holding standard
  // output open.
  finished.out = read_until_end(launch.stdout_pipe.get());
  finished.err = read_until_end(launch.stderr_pipe.get());
  launch.stdout_pipe.reset();
  launch.stderr_pipe.reset();
  // Runs on the calling thread, so the end is already recorded when await_end below looks for it
  // without waiting.
  launch.server->report_end();
  if (const auto end = launch.server->await_end(std::chrono::milliseconds(0))) {
    finished.exit = end->exit;
  }
  return finished;
}

// Two probes: waitpid fails with ECHILD once the child's status has been collected, and signal 0
// fails with ESRCH once the pid is gone. A zombie would fail both checks, since waitpid would
// return its pid. errno is cleared first so that an old value cannot pass for the result.
void expect_reaped(pid_t pid) {
  int status;
  errno = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD) << "process " << pid << " was not reaped";
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH) << "process " << pid << " is still there";
}

TEST(LaunchServer, ChildGetsItsArgumentTheNullDeviceAndNothingElseOfTheShell) {
  // A descriptor opened without close-on-exec, as a careless library would.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  // dup2 never sets close-on-exec on the copy, so descriptor 100 would survive an exec unless the
  // launch keeps it from the child.
  ASSERT_EQ(::dup2(leaked, 100), 100);
  // The shell ignores SIGPIPE for itself; a blocked signal may come with the
  // supervision thread.
  const auto old_sigpipe = ::signal(SIGPIPE, SIG_IGN);
  sigset_t usr1, old_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);
  // Taken after the two extra descriptors are open, so they are on both sides of each comparison
  // and only what the launch opens makes a difference.
  const std::set<int> before = open_fds();

  // A space, quotes and non-ASCII characters: the path must arrive as one argument, byte for byte,
  // which splitting or unquoting on the way would spoil.
  const std::string config = "/tmp/a dir/配置 \"x\".toml";
  Result<ServerLaunch> launched = launch_server(kFdReport, config, nullptr);
  ASSERT_TRUE(launched.ok()) << launched.message();
  ServerLaunch& child = launched.value();

  // The shell keeps the two read ends, and nothing of the write ends.
  std::set<int> expected_fds = before;
  expected_fds.insert({child.stdout_pipe.get(), child.stderr_pipe.get()});
  EXPECT_EQ(open_fds(), expected_fds);
  // Close-on-exec keeps a child started later from inheriting the read ends.
  for (int fd : {child.stdout_pipe.get(), child.stderr_pipe.get()}) {
    EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  }

  const Finished finished = finish(child);
  // An ignored signal and a blocked mask both survive an exec, so "default" and "none" show that
  // the launch reset them. The descriptor list 0 1 2 shows that neither 100 nor the original
  // leaked one came through.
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

TEST(LaunchServer, FailureNamesThePathAndTheErrorAndLeavesNoDescriptor) {
  const std::set<int> before = open_fds();
  // The byte \xFF is not valid UTF-8, so the message shows U+FFFD in its place. The failure comes
  // back as a failed result, not as a child that starts and exits.
  Result<ServerLaunch> launched = launch_server("/nonexistent/drovek-\xFF", "c.toml", nullptr);
  ASSERT_FALSE(launched.ok());
  EXPECT_EQ(launched.message(),
            "启动 /nonexistent/drovek-\xEF\xBF\xBD 失败: No such file or directory (os error 2)");
  EXPECT_EQ(open_fds(), before);
}

TEST(LaunchServer, RelativeProgramIsTakenFromTheWorkingDirectoryNeverFromPath) {
  const std::string dir = parent_path(kFdReport);
  // The file name alone: the directory's length plus one for the slash.
  const std::string name = kFdReport.substr(dir.size() + 1);
  char old_cwd[4096];
  ASSERT_NE(::getcwd(old_cwd, sizeof old_cwd), nullptr);
  const char* old_path = std::getenv("PATH");
  // Copied, because the setenv that follows may invalidate the pointer getenv returned.
  const std::string saved_path = old_path != nullptr ? old_path : "";
  ::setenv("PATH", dir.c_str(), 1);

  TempDir elsewhere;
  ASSERT_EQ(::chdir(elsewhere.path().c_str()), 0);
  // PATH names the program's directory while the working directory is an empty one, so a launch
  // that searched PATH would succeed here.
  Result<ServerLaunch> from_path = launch_server(name, "c", nullptr);
  EXPECT_FALSE(from_path.ok());
  if (!from_path.ok()) {
    EXPECT_EQ(from_path.message(),
              "启动 " + name + " 失败: No such file or directory (os error 2)");
  } else {
    // Reached when the launch wrongly succeeds: the child is still read out and reaped, so that it
    // does not disturb later tests.
    finish(from_path.value());
  }

  ASSERT_EQ(::chdir(dir.c_str()), 0);
  Result<ServerLaunch> from_cwd = launch_server(name, "c", nullptr);
  ASSERT_TRUE(from_cwd.ok()) << from_cwd.message();
  // 9 is the 8 characters of "argv[0]=" plus the line feed. The program sees the bare name it was
  // launched by, not a resolved path.
  EXPECT_EQ(finish(from_cwd.value()).out.substr(0, 9 + name.size()), "argv[0]=" + name + "\n");

  ::chdir(old_cwd);
  ::setenv("PATH", saved_path.c_str(), 1);
}

// A child that waits to be killed; it ends itself after a while, so that a
// broken stop cannot leave it behind for good.
pid_t fork_waiting_child() {
  const pid_t pid = ::fork();
  // The child never leaves this block. pause returns after a handled signal, hence the loop, while
  // SIGALRM's default action ends the process after 30 seconds. A failed fork returns -1, which
  // callers must check before using the pid.
  if (pid == 0) {
    ::alarm(30);
    for (;;) ::pause();
  }
  return pid;
}

// A server of the slot's kind around a forked child, without an I/O thread.
std::shared_ptr<LaunchedServer> server_of(pid_t pid) {
  return std::make_shared<LaunchedServer>(pid, nullptr);
}

TEST(ServerSlot, CloseKillsReapsAndClosesTheSlotForGood) {
  ServerSlot slot;
  const pid_t pid = fork_waiting_child();
  ASSERT_GT(pid, 0);
  std::optional<ServerClaim> claim = slot.claim();
  ASSERT_TRUE(claim);
  // fill is called on an rvalue: the claim is used up by it and is not touched again.
  std::move(*claim).fill(server_of(pid));
  EXPECT_TRUE(slot.holds_running_server());
  {
    StderrCapture stderr_capture;
    slot.close();
    slot.close();  // the slot is closed now: nothing to do
    EXPECT_EQ(stderr_capture.text(), "");
  }
  expect_reaped(pid);
  EXPECT_FALSE(slot.holds_running_server());
  // Once the exit has begun no launch may claim the slot.
  EXPECT_FALSE(slot.claim());
}

TEST(ServerSlot, CloseReapsAChildThatHasDiedUnreapedQuietly) {
  ServerSlot slot;
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(7);
  ASSERT_GT(pid, 0);
  siginfo_t info;
  // Wait until it has died, but leave it unreaped.
  ASSERT_EQ(::waitid(P_PID, pid, &info, WEXITED | WNOWAIT), 0);
  std::optional<ServerClaim> claim = slot.claim();
  ASSERT_TRUE(claim);
  std::move(*claim).fill(server_of(pid));
  StderrCapture stderr_capture;
  // The child is a zombie by now, so there is nothing left to stop, but its status must still be
  // collected and no line logged.
  slot.close();
  EXPECT_EQ(stderr_capture.text(), "");
  expect_reaped(pid);
}

TEST(ServerSlot, CloseDuringALaunchWaitsForTheServerAndStopsIt) {
  ServerSlot slot;
  std::optional<ServerClaim> claim = slot.claim();
  ASSERT_TRUE(claim);
  EXPECT_TRUE(slot.holds_running_server()) << "a launch under way counts";
  EXPECT_FALSE(slot.claim()) << "two launches at once";
  std::atomic<bool> closed{false};
  // On a thread of its own, because close blocks until the claim is filled; called here it would
  // never return.
  std::thread exit_path([&] {
    slot.close();
    closed = true;
  });
  // The launch is still under way: the close must wait for its server.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // A close that waits as it should passes however slow the machine is; the sleep only gives one
  // that does not wait the time to return.
  EXPECT_FALSE(closed);
  const pid_t pid = fork_waiting_child();
  ASSERT_GT(pid, 0);
  std::move(*claim).fill(server_of(pid));
  exit_path.join();
  expect_reaped(pid);
}

TEST(ServerSlot, AGivenUpClaimLeavesTheSlotOpenAndTheCloseReturnsAtOnce) {
  ServerSlot slot;
  // The optional is a temporary that dies within this statement, and its destruction gives the
  // claim back. The same happens at the second claim below, which is why the close has nothing to
  // wait for.
  ASSERT_TRUE(slot.claim());  // and given up at once
  EXPECT_FALSE(slot.holds_running_server());
  EXPECT_TRUE(slot.claim());
  slot.close();  // returns at once: nothing was launched
  EXPECT_FALSE(slot.claim());
}

TEST(ServerSlot, ClosingAnEmptySlotTouchesNoOtherChild) {
  ServerSlot slot;
  const pid_t bystander = fork_waiting_child();
  ASSERT_GT(bystander, 0);
  slot.close();
  int status;
  // With WNOHANG, 0 means a child that exists and has not ended; its pid would mean it was killed,
  // and -1 that it was reaped as well.
  EXPECT_EQ(::waitpid(bystander, &status, WNOHANG), 0) << "a child not in the slot was touched";
  kill_and_reap(bystander);
  expect_reaped(bystander);
}

// --- a launched server and its I/O thread ---

const std::string kStandin = STANDIN_PATH;

// Keeps the configuration's directory alive as long as the result. `server` stays null when the
// launch or the thread's start failed, so tests assert it before use.
struct Launched {
  std::unique_ptr<TempDir> dir = std::make_unique<TempDir>();
  std::shared_ptr<LaunchedServer> server;
  std::shared_ptr<std::vector<ServerExit>> exits = std::make_shared<std::vector<ServerExit>>();
};

// Launches `program` (the stand-in unless told) and starts its I/O thread,
// recording the exits it reports.
Launched launch(const std::string& program = kStandin) {
  Launched launched;
  const std::string config = *launched.dir / "server.toml";
  test::write_bytes(config, "control_addr = \"127.0.0.1:" + std::to_string(unused_port()) + "\"\n");
  // The callback holds its own reference, so the vector outlives this result if an exit is
  // reported late.
  auto exits = launched.exits;
  Result<ServerLaunch> launch =
      launch_server(program, config, [exits](const ServerExit& exit) { exits->push_back(exit); });
  EXPECT_TRUE(launch.ok()) << launch.message();
  if (!launch.ok()) return launched;
  // Taken before the launch is moved into start_io_thread.
  std::shared_ptr<LaunchedServer> server = launch.value().server;
  const Result<void> started = start_io_thread(std::move(launch.value()));
  EXPECT_TRUE(started.ok()) << started.message();
  if (started.ok()) launched.server = std::move(server);
  return launched;
}

// Empty in two cases: no end within 20 seconds, or an end without an exit status, as after stop().
std::optional<ChildExit> await_exit(const LaunchedServer& server) {
  const auto end = server.await_end(std::chrono::seconds(20));
  if (!end) return std::nullopt;
  return end->exit;
}

// A stand-in that writes `count` numbered lines into pipes of 1 MiB, then
// exits with status 3.
struct LinesThenExit {
  explicit LinesThenExit(int count) : lines("DROVEK_STANDIN_LINES", std::to_string(count)) {}

  ScopedEnv lines;
  ScopedEnv pipes{"DROVEK_STANDIN_PIPE_BYTES", "1048576"};
  ScopedEnv exit_now{"DROVEK_STANDIN_EXIT_AFTER_MS", "0"};
  ScopedEnv code{"DROVEK_STANDIN_EXIT_CODE", "3"};
};

TEST(LaunchedServer, ReportsItsExitAfterEveryLineItWroteInOrder) {
  constexpr int kLines = 200'000;
  const LinesThenExit standin(kLines);
  StderrCapture stderr_capture;
  // Comes after the capture is set up, so that the capture's own descriptors do not count as a
  // difference at the end.
  const std::set<int> fds_before = open_fds();
  Launched launched = launch();
  ASSERT_TRUE(launched.server);
  EXPECT_EQ(await_exit(*launched.server), (ChildExit{ChildExit::Kind::Code, 3}));
  const std::string text = stderr_capture.text();
  std::string expected;
  for (int i = 1; i <= kLines; ++i) expected += "[drovek-server] line " + std::to_string(i) + "\n";
  expected += "[drovek-server-app] drovek-server 已退出(退出码 3)\n";
  // Compared as a bool, since EXPECT_EQ would print megabytes on a mismatch.
  EXPECT_TRUE(text == expected) << "the exit line is not after the last of the server's lines";
  // The false says that the server had not been marked ready; mark_ready() is never called here.
  EXPECT_EQ(*launched.exits, (std::vector<ServerExit>{{{ChildExit::Kind::Code, 3}, false}}));
  EXPECT_FALSE(launched.server->running());
  expect_reaped(launched.server->pid());
  // The pipes and the exit watch are closed once the thread is done.
  EXPECT_TRUE(test::eventually([&] { return open_fds() == fds_before; }));
}

// Standard error sent into a pipe that nobody reads until told to.
class StalledStderr {
 public:
  StalledStderr() {
    // Lines logged earlier have to reach the real standard error before it is replaced, or they
    // would turn up in the pipe.
    EXPECT_TRUE(flush_log(std::chrono::seconds(10)));
    auto pipe = platform::cloexec_pipe();
    EXPECT_TRUE(pipe.ok());
    if (!pipe.ok()) return;
    read_end_ = std::move(pipe.value().read_end);
    // Kept at 3 or above and close-on-exec, so the copy neither takes a standard descriptor's
    // number nor reaches the launched child.
    saved_ = UniqueFd(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
    // The original write end closes when the constructor returns, which leaves descriptor 2 as
    // this process's way into the pipe.
    EXPECT_EQ(::dup2(pipe.value().write_end.get(), STDERR_FILENO), STDERR_FILENO);
  }
  ~StalledStderr() { ::dup2(saved_.get(), STDERR_FILENO); }

  // Reads standard error until it ends with `last`, for 20 s at most.
  std::string read_through(const std::string& last) {
    std::string text;
    char buffer[65536];
    while (!text.ends_with(last)) {
      // Polling first keeps a silent writer from hanging the test: the loop ends, and the caller's
      // comparison fails on the text read so far.
      pollfd ready{read_end_.get(), POLLIN, 0};
      if (::poll(&ready, 1, 20'000) != 1) break;
      const ssize_t got = ::read(read_end_.get(), buffer, sizeof buffer);
      if (got <= 0) break;
      text.append(buffer, static_cast<size_t>(got));
    }
    return text;
  }

 private:
  UniqueFd read_end_;
  UniqueFd saved_;
};

TEST(LaunchedServer, AnExitSeenWhileItsLinesStillWaitInThePipeComesAfterThem) {
  // All of them fit in its pipes, so it exits whether they are read or not.
  constexpr int kLines = 50'000;
  // About 539 kB in all, within a single pipe of 1,048,576 bytes.
  const LinesThenExit standin(kLines);
  StalledStderr stalled;
  Launched launched = launch();
  ASSERT_TRUE(launched.server);
  // It has written everything and ended, while its I/O thread waits for
  // standard error; the end is not collected yet.
  const pid_t pid = launched.server->pid();
  // WNOWAIT leaves the status to be collected by the I/O thread. With WNOHANG the call also
  // returns 0 when nothing has ended, so `info` is zeroed and si_pid decides.
  EXPECT_TRUE(test::eventually([&] {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG) == 0 &&
           info.si_pid == pid;
  }));
  const std::string exited = "[drovek-server-app] drovek-server 已退出(退出码 3)\n";
  const std::string text = stalled.read_through(exited);
  std::string expected;
  for (int i = 1; i <= kLines; ++i) expected += "[drovek-server] line " + std::to_string(i) + "\n";
  expected += exited;
  EXPECT_TRUE(text == expected) << "the exit line came " << text.find(exited) << " bytes in, of "
                                << expected.size();
}

TEST(LaunchedServer, AProcessItLeftHoldingItsOutputDelaysTheExitOnlyBriefly) {
  TempDir dir;
  // The server exits at once; what it started keeps standard output open.
  const std::string program = dir / "server.sh";
  // The background subshell inherits standard output and holds it for 3 seconds, so the pipe does
  // not end when the shell exits with 5.
  test::write_bytes(program, "#!/bin/sh\necho first\n(sleep 3; echo late) &\nexit 5\n");
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  StderrCapture stderr_capture;
  const auto start = std::chrono::steady_clock::now();
  Launched launched = launch(program);
  ASSERT_TRUE(launched.server);
  EXPECT_EQ(await_exit(*launched.server), (ChildExit{ChildExit::Kind::Code, 5}));
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the remaining output was given its time; the upper one lies below
  // the subshell's 3 seconds, so the pipe's end cannot have triggered the report.
  EXPECT_GE(took, EXIT_LINGER);
  EXPECT_LT(took, std::chrono::milliseconds(2500)) << "the exit waited for the pipe's end";
  EXPECT_EQ(stderr_capture.text(),
            "[drovek-server] first\n[drovek-server-app] drovek-server 已退出(退出码 5)\n");
  // Forwarding goes on after the exit.
  EXPECT_TRUE(test::eventually([&] {
    return stderr_capture.text().ends_with("[drovek-server] late\n");
  })) << stderr_capture.text();
}

TEST(LaunchedServer, AStoppedServerIsReapedByTheStopAndItsEndIsNotReported) {
  ScopedEnv out("DROVEK_STANDIN_STDOUT", "before the stop\\n");
  StderrCapture stderr_capture;
  Launched launched = launch();
  ASSERT_TRUE(launched.server);
  EXPECT_TRUE(test::eventually(
      [&] { return stderr_capture.text().find("before the stop") != std::string::npos; }));
  EXPECT_TRUE(launched.server->running());
  // While the server runs, a wait that times out gives nothing.
  EXPECT_FALSE(launched.server->await_end(std::chrono::milliseconds(50)));
  launched.server->stop();
  // No waiting before this check: the child must already be reaped when stop() returns.
  expect_reaped(launched.server->pid());
  const auto end = launched.server->await_end(std::chrono::milliseconds(0));
  ASSERT_TRUE(end);
  // The end is recorded, but without an exit status, which tells a stop from an exit of the
  // server's own.
  EXPECT_EQ(end->exit, std::nullopt);
  // Leaves the I/O thread time to write an exit line or report an exit, either of which would be
  // wrong here.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(stderr_capture.text().find("已退出"), std::string::npos) << stderr_capture.text();
  EXPECT_TRUE(launched.exits->empty());
}

TEST(LaunchedServer, AnExitAfterReadinessIsReportedAsSuch) {
  ScopedEnv delay("DROVEK_STANDIN_DELAY_MS", "60000");
  StderrCapture stderr_capture;
  Launched launched = launch();
  ASSERT_TRUE(launched.server);
  // Must come before the kill: the true in the reported exit below comes from it.
  launched.server->mark_ready();
  ASSERT_EQ(::kill(launched.server->pid(), SIGKILL), 0);
  EXPECT_EQ(await_exit(*launched.server), (ChildExit{ChildExit::Kind::Signal, 9}));
  EXPECT_EQ(*launched.exits, (std::vector<ServerExit>{{{ChildExit::Kind::Signal, 9}, true}}));
  EXPECT_EQ(stderr_capture.text(), "[drovek-server-app] drovek-server 已退出(信号 9)\n");
}

TEST(ServerSlot, IsFilledAgainOnceItsServerHasEndedByItself) {
  ServerSlot slot;
  ScopedEnv delay("DROVEK_STANDIN_DELAY_MS", "60000");
  StderrCapture stderr_capture;
  Launched first = launch();
  ASSERT_TRUE(first.server);
  std::optional<ServerClaim> claim = slot.claim();
  ASSERT_TRUE(claim);
  std::move(*claim).fill(first.server);
  ASSERT_EQ(::kill(first.server->pid(), SIGKILL), 0);
  ASSERT_TRUE(await_exit(*first.server));
  // The slot gives up a server that ended by itself without being told, which is what lets the
  // next claim succeed.
  EXPECT_FALSE(slot.holds_running_server());

  std::optional<ServerClaim> again = slot.claim();
  ASSERT_TRUE(again);
  // Launched while the claim is held, in the order claim, launch, fill.
  Launched second = launch();
  ASSERT_TRUE(second.server);
  std::move(*again).fill(second.server);
  EXPECT_TRUE(slot.holds_running_server());
  slot.close();
  expect_reaped(second.server->pid());
  EXPECT_FALSE(slot.claim());
}

}  // namespace
}  // namespace drovek
