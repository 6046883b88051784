#include "server/sidecar.h"

#include <condition_variable>
#include <mutex>

#include "common/immortal.h"
#include "common/log.h"
#include "common/text.h"
#include "platform/platform.h"

namespace drovek {
namespace {

// SIDECAR_CHILD and the lock that guards it, "child mutex". The lock is held
// only to look at or change the slot, never across a process operation.
struct ChildSlot {
  enum class State { Empty, Launching, Holding, Exited, Closed };
  State state = State::Empty;
  std::optional<SidecarProcess> child;  // while Holding
  std::optional<ChildExit> exit;        // once Exited and reaped
};
Immortal<ChildSlot> SIDECAR_CHILD;
constinit Immortal<std::mutex> child_mutex;
// Signalled when a launch fills or gives up its claim, and when the child's
// exit has been recorded.
Immortal<std::condition_variable> slot_changed;

ChildSlot& slot() {
  return SIDECAR_CHILD.get();
}

}  // namespace

void SidecarProcess::stop() {
  if (pid_ <= 0) return;
  // Only the holder reaps the child, so the process id is still its own: a
  // child that has died already is a zombie, and the signal is harmless.
  kill_group_and_reap(std::exchange(pid_, -1));
}

std::optional<ChildExit> SidecarProcess::wait() {
  if (pid_ < 0) return std::nullopt;
  return wait_for_child(std::exchange(pid_, -1));
}

Result<LaunchedChild> launch_sidecar(const std::string& program, const std::string& config_path) {
  auto failure = [&](const OsError& error) {
    return Result<LaunchedChild>::failure("启动 " + path_text(program) + " 失败: " + error.text());
  };
  auto out = platform::cloexec_pipe();
  if (!out.ok()) return failure(out.error());
  auto err = platform::cloexec_pipe();
  if (!err.ok()) return failure(err.error());
  // posix_spawn, not posix_spawnp: a relative program path is relative to
  // the working directory, never looked up in PATH.
  const Result<pid_t, OsError> pid = spawn_child({.program = program,
                                                  .argument = config_path,
                                                  .in = {ChildStream::kNullDevice},
                                                  .out = {out.value().write_end.get()},
                                                  .err = {err.value().write_end.get()},
                                                  .own_process_group = true});
  // The write ends go here: the child holds its own copies, and ours would
  // keep the pipes from ever reaching their end.
  if (!pid.ok()) return failure(pid.error());
  return LaunchedChild{SidecarProcess(pid.value()), std::move(out.value().read_end),
                       std::move(err.value().read_end)};
}

std::optional<SidecarClaim> claim_sidecar_slot() {
  std::lock_guard lock(child_mutex.get());
  if (slot().state == ChildSlot::State::Closed) return std::nullopt;
  slot().state = ChildSlot::State::Launching;
  return SidecarClaim();
}

void SidecarClaim::fill(SidecarProcess process) && {
  held_ = false;
  {
    // The stop waits for the claim, so the slot cannot have been closed.
    std::lock_guard lock(child_mutex.get());
    slot().state = ChildSlot::State::Holding;
    slot().child = std::move(process);
  }
  slot_changed.get().notify_all();
}

SidecarClaim::~SidecarClaim() {
  if (!held_) return;
  {
    std::lock_guard lock(child_mutex.get());
    if (slot().state == ChildSlot::State::Launching) slot().state = ChildSlot::State::Empty;
  }
  slot_changed.get().notify_all();
}

void watch_sidecar(pid_t pid) {
  if (!platform::await_child_exit(pid).ok()) return;  // then only the stop ends it
  std::optional<SidecarProcess> ended;
  {
    std::unique_lock lock(child_mutex.get());
    slot_changed.get().wait(lock, [] { return slot().state != ChildSlot::State::Launching; });
    // Anything else: the stop has taken it, or the launch gave it up; either
    // way its owner reaps it.
    if (slot().state != ChildSlot::State::Holding || slot().child->pid() != pid) return;
    ended.swap(slot().child);
    slot().state = ChildSlot::State::Exited;
  }
  // The process has ended but is not collected yet, so this reaps it without
  // waiting and cannot meet a recycled process id.
  const std::optional<ChildExit> exit = ended->wait();
  if (!exit) return;
  // Logged before the exit is recorded, so the line is out before whatever
  // the readiness wait then reports.
  log_app("drovek-server 已退出(" + exit_detail(*exit) + ")");
  {
    std::lock_guard lock(child_mutex.get());
    slot().exit = exit;
  }
  slot_changed.get().notify_all();
}

std::string exit_detail(const ChildExit& exit) {
  const char* what = exit.kind == ChildExit::Kind::Signal ? "信号 " : "退出码 ";
  return what + std::to_string(exit.number);
}

std::optional<ChildExit> await_sidecar_exit(std::chrono::milliseconds timeout) {
  std::unique_lock lock(child_mutex.get());
  slot_changed.get().wait_for(lock, timeout, [] { return slot().exit.has_value(); });
  return slot().exit;
}

void stop_sidecar() {
  std::optional<SidecarProcess> taken;
  {
    std::unique_lock lock(child_mutex.get());
    slot_changed.get().wait(lock, [] { return slot().state != ChildSlot::State::Launching; });
    taken.swap(slot().child);
    slot().state = ChildSlot::State::Closed;
  }
  // Killed and reaped as it goes, without the lock.
  taken.reset();
}

}  // namespace drovek
