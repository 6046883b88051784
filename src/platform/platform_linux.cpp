#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "common/fs.h"
#include "common/immortal.h"
#include "platform/platform.h"

namespace drovek::platform {
namespace {

// The executable's path as the program was started; set once at the start,
// and still read by the supervision thread while the process exits.
Immortal<std::optional<std::string>> launch_path;

std::optional<std::string> working_dir() {
  std::vector<char> buffer(256);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  return std::string(buffer.data());
}

bool is_executable_file(const std::string& path) {
  return is_regular_file(path) && ::access(path.c_str(), X_OK) == 0;
}

// A bare name is found as execvp finds it: the first executable file of that
// name in a directory of $PATH, an empty entry meaning the working directory.
std::optional<std::string> search_path(std::string_view name) {
  const char* path_env = std::getenv("PATH");
  std::string_view dirs = path_env != nullptr ? path_env : "/bin:/usr/bin";
  for (;;) {
    const size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    std::string candidate = join_path(dir.empty() ? "." : dir, name);
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

}  // namespace

std::optional<std::string> user_config_dir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::string(xdg);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return std::string(home) + "/.config";
  }
  return std::nullopt;
}

// /proc/self/exe would resolve a symbolic link to the launcher, and the
// sidecar is looked for beside the launcher itself.
void remember_launch(const char* argv0) {
  if (argv0 == nullptr || argv0[0] == '\0') return;
  const std::string_view started = argv0;
  std::optional<std::string> path;
  if (started.find('/') == std::string_view::npos) {
    path = search_path(started);
  } else {
    path = std::string(started);
  }
  if (path && !path->starts_with('/')) {
    const auto cwd = working_dir();
    path = cwd ? std::optional(join_path(*cwd, *path)) : std::nullopt;
  }
  launch_path.get() = std::move(path);
}

std::optional<std::string> current_exe_path() {
  return launch_path.get();
}

const char* file_opener() {
  return "xdg-open";
}

void suppress_sigpipe(int) {}

int no_sigpipe_send_flags() {
  return MSG_NOSIGNAL;
}

Result<UniqueFd, OsError> cloexec_socket(int family) {
  UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return Result<UniqueFd, OsError>::failure(OsError::last());
  return fd;
}

Result<UniqueFd, OsError> cloexec_accept(int listener) {
  UniqueFd fd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  if (!fd.valid()) return Result<UniqueFd, OsError>::failure(OsError::last());
  return fd;
}

Result<Pipe, OsError> cloexec_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Result<Pipe, OsError>::failure(OsError::last());
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

Result<void, OsError> spawn_close_other_descriptors(posix_spawn_file_actions_t* actions,
                                                    posix_spawnattr_t*) {
  // glibc 2.34 and later; runs after the earlier actions, in the child.
  if (int error = posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1)) {
    return Result<void, OsError>::failure(OsError{error});
  }
  return {};
}

Result<UniqueFd, OsError> child_exit_watch(pid_t pid) {
  // Linux 5.3 and later; a pidfd is close-on-exec, and readable once the
  // process has ended, whether reaped or not.
  UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!fd.valid()) return Result<UniqueFd, OsError>::failure(OsError::last());
  return fd;
}

Result<void, OsError> await_child_exit(pid_t pid) {
  siginfo_t info;
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno == EINTR) continue;
    // ECHILD: collected already, so certainly ended.
    if (errno == ECHILD) return {};
    return Result<void, OsError>::failure(OsError::last());
  }
  return {};
}

}  // namespace drovek::platform
