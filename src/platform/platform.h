// The few places where macOS and Linux differ, each behind one small function.
#pragma once

#include <spawn.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <optional>
#include <string>

#include "common/result.h"
#include "common/unique_fd.h"

namespace drovek::platform {

// The user's configuration directory, before the bundle identifier is joined
// to it: ~/Library/Application Support on macOS; $XDG_CONFIG_HOME when it is
// absolute, else $HOME/.config, elsewhere. Nothing when it cannot be told.
std::optional<std::string> user_config_dir();

// The path of the running executable's own file, symbolic links resolved:
// what the program was started as (its argv[0], a link in a directory
// another user may write) says nothing of where its files are. Nothing when
// it cannot be told.
std::optional<std::string> current_exe_path();

// The path of the running executable's file, every symbolic link resolved.
Result<std::string, OsError> resolved_exe_path();

// The command that hands a file to the user's default application.
const char* file_opener();

// Makes a socket fail with EPIPE instead of raising SIGPIPE, where the system
// offers a per-socket option for it.
void suppress_sigpipe(int socket_fd);

// Flags for send(2) that suppress SIGPIPE where no socket option does.
int no_sigpipe_send_flags();

// A stream socket of the family, marked close-on-exec.
Result<UniqueFd, OsError> cloexec_socket(int family);

// accept(2) with the new connection marked close-on-exec.
Result<UniqueFd, OsError> cloexec_accept(int listener);

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

// A pipe whose two ends are marked close-on-exec.
Result<Pipe, OsError> cloexec_pipe();

// Makes posix_spawn close every descriptor in the child except those that the
// file actions added so far put on 0, 1 and 2, so that a descriptor some
// library opened without close-on-exec does not leak into the child. Call it
// after those file actions.
Result<void, OsError> spawn_close_other_descriptors(posix_spawn_file_actions_t* actions,
                                                    posix_spawnattr_t* attr);

// A descriptor that poll(2) reports readable once the child `pid` has ended,
// leaving the child uncollected (a pidfd on Linux, a kqueue watching the
// process on macOS). Marked close-on-exec. A child that has ended already
// gives one that is readable at once.
Result<UniqueFd, OsError> child_exit_watch(pid_t pid);

// Who owns the server end of a connected TCP socket.
enum class PeerOwner {
  ThisUser,
  OtherUser,
  Unknown,  // the system cannot tell
};

// The owner of the server end of the TCP connection from `local` to `peer`,
// or else of the listener that takes connections to `peer`: another user on
// this machine could have bound the port first. Asked while the connection is
// open; the listener answers for a connection the peer has reset.
PeerOwner peer_owner(const sockaddr_storage& local, const sockaddr_storage& peer);

// Blocks until the child has ended, leaving it uncollected: its process id
// stays its own until waitpid collects it. An interrupted wait is resumed.
// Fails when the system cannot watch the child.
Result<void, OsError> await_child_exit(pid_t pid);

// Hands the heap memory the process has freed back to the system, which the
// allocator would otherwise keep for reuse: for when the window has gone to
// the tray and the memory may be idle for hours.
void release_free_heap();

}  // namespace drovek::platform
