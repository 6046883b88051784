#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/platform.h"

namespace drovek::platform {

std::optional<std::string> user_config_dir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::string(xdg);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return std::string(home) + "/.config";
  }
  return std::nullopt;
}

std::optional<std::string> current_exe_path() {
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

const char* file_opener() {
  return "xdg-open";
}

void suppress_sigpipe(int) {}

int no_sigpipe_send_flags() {
  return MSG_NOSIGNAL;
}

int cloexec_socket(int family) {
  return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

int cloexec_accept(int listener) {
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

int cloexec_pipe(int fds[2]) {
  return ::pipe2(fds, O_CLOEXEC) == 0 ? 0 : errno;
}

int spawn_close_other_descriptors(posix_spawn_file_actions_t* actions, posix_spawnattr_t*) {
  // glibc 2.34 and later; runs after the earlier actions, in the child.
  return posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1);
}

}  // namespace drovek::platform
