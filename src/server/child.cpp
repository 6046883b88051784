#include "server/child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <optional>

#include "common/guarded.h"
#include "common/text.h"
#include "platform/platform.h"

extern char** environ;

namespace drovek {
namespace {

// SIDECAR_CHILD and the lock that guards it, "child mutex". The lock is held
// only to look at or change the slot, never across a process operation.
struct ChildSlot {
  enum class State { Empty, Launching, Holding, Closed };
  State state = State::Empty;
  pid_t pid = -1;  // while Holding
};
constinit ChildSlot SIDECAR_CHILD;
constinit std::mutex child_mutex;
// Signalled when a launch fills or gives up its claim.
std::condition_variable launch_settled;

std::unique_lock<std::mutex> lock_slot() {
  return lock_or_die(child_mutex, "child mutex");
}

void close_all(std::initializer_list<int> fds) {
  for (int fd : fds) ::close(fd);
}

// posix_spawn with the child's descriptors and signals set up: the null
// device on 0, the pipes' write ends on 1 and 2, nothing else open; SIGPIPE
// back to its default and no signal blocked, since the shell's own settings
// are not the server's. 0, or an errno value.
int spawn_with_pipes(pid_t* pid, const std::string& program, const std::string& config_path,
                     int stdout_w, int stderr_w) {
  posix_spawn_file_actions_t actions;
  if (int error = posix_spawn_file_actions_init(&actions); error != 0) return error;
  posix_spawnattr_t attr;
  if (int error = posix_spawnattr_init(&attr); error != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return error;
  }
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t sigpipe;
  sigemptyset(&sigpipe);
  sigaddset(&sigpipe, SIGPIPE);

  int error = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (error == 0) error = posix_spawn_file_actions_adddup2(&actions, stdout_w, STDOUT_FILENO);
  if (error == 0) error = posix_spawn_file_actions_adddup2(&actions, stderr_w, STDERR_FILENO);
  if (error == 0) error = posix_spawnattr_setsigmask(&attr, &no_signals);
  if (error == 0) error = posix_spawnattr_setsigdefault(&attr, &sigpipe);
  if (error == 0) {
    error = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  if (error == 0) error = platform::spawn_close_other_descriptors(&actions, &attr);
  if (error == 0) {
    // posix_spawn, not posix_spawnp: a relative program path is relative to
    // the working directory, never looked up in PATH.
    char* const argv[] = {const_cast<char*>(program.c_str()),
                          const_cast<char*>(config_path.c_str()), nullptr};
    error = posix_spawn(pid, program.c_str(), &actions, &attr, argv, environ);
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return error;
}

}  // namespace

Result<LaunchedChild> launch_sidecar(const std::string& program, const std::string& config_path) {
  auto failure = [&](int error) {
    return Result<LaunchedChild>::failure("启动 " + path_text(program) +
                                          " 失败: " + os_error_text(error));
  };
  int out[2];
  if (int error = platform::cloexec_pipe(out); error != 0) return failure(error);
  int err[2];
  if (int error = platform::cloexec_pipe(err); error != 0) {
    close_all({out[0], out[1]});
    return failure(error);
  }
  LaunchedChild child;
  const int error = spawn_with_pipes(&child.pid, program, config_path, out[1], err[1]);
  // The child holds its own copies of the write ends; ours would keep the
  // pipes from ever reaching their end.
  close_all({out[1], err[1]});
  if (error != 0) {
    close_all({out[0], err[0]});
    return failure(error);
  }
  child.stdout_fd = out[0];
  child.stderr_fd = err[0];
  return child;
}

bool reserve_sidecar_slot() {
  auto lock = lock_slot();
  if (SIDECAR_CHILD.state == ChildSlot::State::Closed) return false;
  SIDECAR_CHILD.state = ChildSlot::State::Launching;
  return true;
}

void store_sidecar_child(pid_t pid) {
  bool closed;
  {
    auto lock = lock_slot();
    closed = SIDECAR_CHILD.state == ChildSlot::State::Closed;
    if (!closed) SIDECAR_CHILD = {ChildSlot::State::Holding, pid};
  }
  launch_settled.notify_all();
  // Only without a claim can the exit have come first; stop the child now.
  if (closed) kill_and_reap(pid);
}

void release_sidecar_slot() {
  {
    auto lock = lock_slot();
    if (SIDECAR_CHILD.state == ChildSlot::State::Launching)
      SIDECAR_CHILD.state = ChildSlot::State::Empty;
  }
  launch_settled.notify_all();
}

void stop_sidecar() {
  std::optional<pid_t> taken;
  {
    auto lock = lock_slot();
    launch_settled.wait(lock, [] { return SIDECAR_CHILD.state != ChildSlot::State::Launching; });
    if (SIDECAR_CHILD.state == ChildSlot::State::Holding) taken = SIDECAR_CHILD.pid;
    SIDECAR_CHILD = {ChildSlot::State::Closed, -1};
  }
  if (taken) kill_and_reap(*taken);
}

void kill_and_reap(pid_t pid) {
  // Only this shell reaps the child, so the process id is still its own: a
  // child that has died already is a zombie, and the signal is harmless.
  ::kill(pid, SIGKILL);
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace drovek
