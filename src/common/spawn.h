// Starting a program as a child process with a clean slate: environment and
// working directory inherited, SIGPIPE at its default, no signal blocked, and
// no descriptor of the shell open in it other than its three streams.
#pragma once

#include <sys/types.h>

#include <string>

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
};

// Starts the child; 0, or the errno value of a failed start.
int spawn_child(const SpawnRequest& request, pid_t* pid);

// Waits until the child has ended and collects its status; interrupted waits
// are retried and errors ignored.
void wait_for_child(pid_t pid);

}  // namespace drovek
