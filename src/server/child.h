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
// the child. On failure: "启动 {path} 失败: {error}".
Result<LaunchedChild> launch_sidecar(const std::string& program, const std::string& config_path);

// Puts the child into SIDECAR_CHILD. When the exit has already begun (the
// slot was closed by stop_sidecar), the child is killed and reaped at once and
// false is returned.
bool store_sidecar_child(pid_t pid);

// Kills (SIGKILL) and reaps the child held in SIDECAR_CHILD, if any, and
// closes the slot for good. Logs nothing; failures are ignored.
void stop_sidecar();

// Sends SIGKILL and waits until the process is reaped; errors are ignored.
void kill_and_reap(pid_t pid);

}  // namespace drovek
