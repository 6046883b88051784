// Starting a program as a child process with a clean slate: environment and
// working directory inherited, SIGPIPE at its default, no signal blocked, and
// no descriptor of the shell open in it other than its three streams.
// Variables the shell set for itself only stay out of the child's environment.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "common/result.h"

namespace drovek {

// Where a child's standard stream comes from.
struct ChildStream {
  static constexpr int kInherit = -1;     // the shell's own stream
  static constexpr int kNullDevice = -2;  // /dev/null
  int fd = kInherit;                      // or a descriptor put onto the stream
};

struct SpawnRequest {
  std::string program;
  std::string argument;      // the one argument
  bool search_path = false;  // look a bare name up in PATH
  ChildStream in, out, err;
  // The child leads a new process group, whose id is its process id, so that
  // whatever it starts can be stopped with it.
  bool own_process_group = false;
};

// Sets the variable in the shell's own environment unless the user set it,
// and keeps it out of every child's: the server and the programs that open
// files get the environment the shell was started with. Call it before any
// other thread runs.
void set_for_shell_only(const char* name, const char* value);

// Starts the child and gives its process id; the caller must reap it.
Result<pid_t, OsError> spawn_child(const SpawnRequest& request);

// How a child ended: with an exit code, or by a signal.
struct ChildExit {
  enum class Kind { Code, Signal };
  Kind kind = Kind::Code;
  int number = 0;  // the exit code or the signal
  bool operator==(const ChildExit&) const = default;
};

// Waits until the child has ended and collects its status; interrupted waits
// are retried. Nothing when the wait fails.
std::optional<ChildExit> wait_for_child(pid_t pid);

// Hands the child to the one thread of the process that reaps the children
// nobody waits for, so that it is collected as soon as it ends and never left
// a zombie; the caller waits for nothing. That thread starts with the first
// child given; a child the system cannot watch gets a waiting thread of its
// own, and when no thread can be had it is reaped here, at the cost of
// waiting until it has ended.
void reap_in_background(pid_t pid);

// Sends SIGKILL and waits until the process is reaped; errors are ignored.
void kill_and_reap(pid_t pid);

// kill_and_reap for the leader of a process group, with every other process
// of the group killed too.
void kill_group_and_reap(pid_t leader);

}  // namespace drovek
