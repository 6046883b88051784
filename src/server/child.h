// The server child: its launch, the process-wide slot that holds it, and its
// stop at exit.
#pragma once

#include <sys/types.h>

#include <string>

#include "common/result.h"

namespace drovek {

// A launched child with the read ends of its two output pipes.
struct LaunchedChild {
  pid_t pid = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
};

// Starts `program` with the one argument `config_path`: standard input from
// the null device, standard output and error into two new pipes, environment
// and working directory inherited, no other descriptor of the shell open in
// the child, SIGPIPE at its default and no signal blocked. On failure, with
// every descriptor closed again: "启动 {path} 失败: {error}".
Result<LaunchedChild> launch_sidecar(const std::string& program, const std::string& config_path);

// SIDECAR_CHILD holds the child this shell launched. A launch claims it
// first, so that an exit beginning meanwhile still stops that child: the stop
// waits for the claim to be filled or given up.

// Claims the slot for a launch about to happen; false once the exit has
// begun, and then nothing may be launched.
bool reserve_sidecar_slot();

// Fills the claimed slot with the launched child.
void store_sidecar_child(pid_t pid);

// Gives the claim up after a launch that produced no child to keep.
void release_sidecar_slot();

// Kills (SIGKILL) and reaps the child held in SIDECAR_CHILD, if any, and
// closes the slot for good. Logs nothing; failures are ignored. Waits for a
// launch in progress, which takes moments, so that its child is stopped too.
void stop_sidecar();

// Sends SIGKILL and waits until the process is reaped; errors are ignored.
void kill_and_reap(pid_t pid);

}  // namespace drovek
