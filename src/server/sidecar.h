// The server child: its launch, the process-wide slot that holds it, and its
// stop at exit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "common/result.h"
#include "common/spawn.h"
#include "common/unique_fd.h"

namespace drovek {

// The server process this shell started, the leader of a process group of
// its own. Whoever holds it must stop it: when the holder lets it go, the
// whole group is killed and the leader reaped.
class SidecarProcess {
 public:
  explicit SidecarProcess(pid_t pid) : pid_(pid) {}
  SidecarProcess(SidecarProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  SidecarProcess& operator=(SidecarProcess&& other) noexcept {
    if (this != &other) {
      stop();
      pid_ = std::exchange(other.pid_, -1);
    }
    return *this;
  }
  ~SidecarProcess() { stop(); }

  pid_t pid() const { return pid_; }

  // Sends SIGKILL to the group and reaps the process, once; errors are
  // ignored.
  void stop();

  // Waits until the process has ended by itself and reaps it.
  std::optional<ChildExit> wait();

 private:
  pid_t pid_;
};

// A launched child with the read ends of its two output pipes.
struct LaunchedChild {
  SidecarProcess process;
  UniqueFd stdout_pipe;
  UniqueFd stderr_pipe;
};

// Starts `program` with the one argument `config_path`: standard input from
// the null device, standard output and error into two new pipes, environment
// and working directory inherited, no other descriptor of the shell open in
// the child, SIGPIPE at its default, no signal blocked, in a process group of
// its own. On failure: "启动 {path} 失败: {error}".
Result<LaunchedChild> launch_sidecar(const std::string& program, const std::string& config_path);

// SIDECAR_CHILD holds the child this shell launched. A launch claims it
// first, so that an exit beginning meanwhile still stops that child: the stop
// waits for the claim to be filled or given up.
class SidecarClaim {
 public:
  SidecarClaim(SidecarClaim&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  SidecarClaim& operator=(SidecarClaim&&) = delete;
  // Gives the claim up unless it was filled.
  ~SidecarClaim();

  // Puts the child into the slot, for stop_sidecar to stop.
  void fill(SidecarProcess process) &&;

 private:
  friend std::optional<SidecarClaim> claim_sidecar_slot();
  SidecarClaim() = default;

  bool held_ = true;
};

// Claims the slot for a launch about to happen; nothing once the exit has
// begun, and then nothing may be launched.
std::optional<SidecarClaim> claim_sidecar_slot();

// The body of the thread that watches the launched child `pid`, started
// before the child goes into the slot. When the child ends by itself while the
// slot holds it, reaps it at once, records its exit in the slot (so that
// stop_sidecar has nothing left to do) and logs
// "drovek-server 已退出({exit_detail})". A child that stop_sidecar has taken
// is left to it, and nothing is logged.
void watch_sidecar(pid_t pid);

// "退出码 {code}" or "信号 {signal}".
std::string exit_detail(const ChildExit& exit);

// Waits up to `timeout` for the child in the slot to end by itself; its exit
// when it has.
std::optional<ChildExit> await_sidecar_exit(std::chrono::milliseconds timeout);

// Kills (SIGKILL) the child held in SIDECAR_CHILD with its process group, if
// any, reaps it, and closes the slot for good. Logs nothing; failures are
// ignored. Waits for a launch in progress, which takes moments, so that its
// child is stopped too.
void stop_sidecar();

}  // namespace drovek
