#include "server/child.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <optional>

#include "common/guarded.h"
#include "common/immortal.h"
#include "common/spawn.h"
#include "common/text.h"
#include "platform/platform.h"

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
constinit Immortal<std::mutex> child_mutex;
// Signalled when a launch fills or gives up its claim.
Immortal<std::condition_variable> launch_settled;

std::unique_lock<std::mutex> lock_slot() {
  return lock_or_die(child_mutex.get(), "child mutex");
}

void close_all(std::initializer_list<int> fds) {
  for (int fd : fds) ::close(fd);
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
  // posix_spawn, not posix_spawnp: a relative program path is relative to
  // the working directory, never looked up in PATH.
  const int error = spawn_child({.program = program,
                                 .argument = config_path,
                                 .in = {ChildStream::kNullDevice},
                                 .out = {out[1]},
                                 .err = {err[1]}},
                                &child.pid);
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
  launch_settled.get().notify_all();
  // Only without a claim can the exit have come first; stop the child now.
  if (closed) kill_and_reap(pid);
}

void release_sidecar_slot() {
  {
    auto lock = lock_slot();
    if (SIDECAR_CHILD.state == ChildSlot::State::Launching)
      SIDECAR_CHILD.state = ChildSlot::State::Empty;
  }
  launch_settled.get().notify_all();
}

void stop_sidecar() {
  std::optional<pid_t> taken;
  {
    auto lock = lock_slot();
    launch_settled.get().wait(lock,
                              [] { return SIDECAR_CHILD.state != ChildSlot::State::Launching; });
    if (SIDECAR_CHILD.state == ChildSlot::State::Holding) taken = SIDECAR_CHILD.pid;
    SIDECAR_CHILD = {ChildSlot::State::Closed, -1};
  }
  if (taken) kill_and_reap(*taken);
}

void kill_and_reap(pid_t pid) {
  // Only this shell reaps the child, so the process id is still its own: a
  // child that has died already is a zombie, and the signal is harmless.
  ::kill(pid, SIGKILL);
  wait_for_child(pid);
}

}  // namespace drovek
