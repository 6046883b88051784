// The few places where macOS and Linux differ, each behind one small function.
#pragma once

#include <optional>
#include <string>

namespace drovek::platform {

// The user's configuration directory, before the bundle identifier is joined
// to it: ~/Library/Application Support on macOS; $XDG_CONFIG_HOME when it is
// absolute, else $HOME/.config, elsewhere. Nothing when it cannot be told.
std::optional<std::string> user_config_dir();

// The path the system reports for the running executable, links unresolved.
std::optional<std::string> current_exe_path();

// The command that hands a file to the user's default application.
const char* file_opener();

// Makes a socket fail with EPIPE instead of raising SIGPIPE, where the system
// offers a per-socket option for it.
void suppress_sigpipe(int socket_fd);

// Flags for send(2) that suppress SIGPIPE where no socket option does.
int no_sigpipe_send_flags();

}  // namespace drovek::platform
