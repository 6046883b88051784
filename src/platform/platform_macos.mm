#import <Foundation/Foundation.h>
#include <fcntl.h>
#include <mach-o/dyld.h>
#include <spawn.h>
#include <sys/event.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace drovek::platform {

std::optional<std::string> user_config_dir() {
  @autoreleasepool {
    NSArray<NSString*>* dirs =
        NSSearchPathForDirectoriesInDomains(NSApplicationSupportDirectory, NSUserDomainMask, YES);
    if (dirs.count == 0) return std::nullopt;
    return std::string(dirs.firstObject.fileSystemRepresentation);
  }
}

// The system keeps the path the program was started with.
void remember_launch(const char*) {}

std::optional<std::string> current_exe_path() {
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size);
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return std::nullopt;
  return std::string(buffer.data());
}

const char* file_opener() {
  return "open";
}

void suppress_sigpipe(int socket_fd) {
  int on = 1;
  setsockopt(socket_fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
}

int no_sigpipe_send_flags() {
  return 0;
}

namespace {

// There is no atomic close-on-exec flag here; until it is set, only a process
// the toolkit spawns meanwhile could inherit the descriptor (the shell's own
// launch closes every descriptor it does not name).
Result<void, OsError> mark_cloexec(const UniqueFd& fd) {
  if (::fcntl(fd.get(), F_SETFD, FD_CLOEXEC) != 0) {
    return Result<void, OsError>::failure(OsError::last());
  }
  return {};
}

Result<UniqueFd, OsError> cloexec(int raw_fd) {
  UniqueFd fd(raw_fd);
  if (!fd.valid()) return Result<UniqueFd, OsError>::failure(OsError::last());
  if (auto marked = mark_cloexec(fd); !marked.ok()) {
    return Result<UniqueFd, OsError>::failure(marked.error());
  }
  return fd;
}

}  // namespace

Result<UniqueFd, OsError> cloexec_socket(int family) {
  return cloexec(::socket(family, SOCK_STREAM, 0));
}

Result<UniqueFd, OsError> cloexec_accept(int listener) {
  return cloexec(::accept(listener, nullptr, nullptr));
}

Result<Pipe, OsError> cloexec_pipe() {
  int fds[2];
  if (::pipe(fds) != 0) return Result<Pipe, OsError>::failure(OsError::last());
  Pipe pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
  for (const UniqueFd* end : {&pipe.read_end, &pipe.write_end}) {
    if (auto marked = mark_cloexec(*end); !marked.ok()) {
      return Result<Pipe, OsError>::failure(marked.error());
    }
  }
  return pipe;
}

Result<void, OsError> spawn_close_other_descriptors(posix_spawn_file_actions_t*,
                                                    posix_spawnattr_t* attr) {
  // With this Apple flag the child inherits only the descriptors that the file
  // actions name; the other flags already set are kept.
  short flags = 0;
  int error = posix_spawnattr_getflags(attr, &flags);
  if (error == 0) {
    error = posix_spawnattr_setflags(attr, static_cast<short>(flags | POSIX_SPAWN_CLOEXEC_DEFAULT));
  }
  if (error != 0) return Result<void, OsError>::failure(OsError{error});
  return {};
}

Result<UniqueFd, OsError> child_exit_watch(pid_t pid) {
  // A kqueue is not inherited by children, and poll(2) reports it readable
  // while it holds a pending event.
  UniqueFd queue(::kqueue());
  if (!queue.valid()) return Result<UniqueFd, OsError>::failure(OsError::last());
  struct kevent change;
  EV_SET(&change, pid, EVFILT_PROC, EV_ADD | EV_ONESHOT, NOTE_EXIT, 0, nullptr);
  int result;
  do {
    result = ::kevent(queue.get(), &change, 1, nullptr, 0, nullptr);
  } while (result < 0 && errno == EINTR);
  if (result == 0) return queue;
  if (errno != ESRCH) return Result<UniqueFd, OsError>::failure(OsError::last());
  // Ended already, so it can no longer be watched: a pipe whose write end is
  // closed is readable at once.
  auto ended = cloexec_pipe();
  if (!ended.ok()) return Result<UniqueFd, OsError>::failure(ended.error());
  return std::move(ended.value().read_end);
}

// waitid with WNOWAIT is unreliable here (it reports stopped children as
// ended); a kqueue tells the exit without collecting it.
Result<void, OsError> await_child_exit(pid_t pid) {
  const UniqueFd queue(::kqueue());
  if (!queue.valid()) return Result<void, OsError>::failure(OsError::last());
  struct kevent change;
  EV_SET(&change, pid, EVFILT_PROC, EV_ADD | EV_ONESHOT, NOTE_EXIT, 0, nullptr);
  struct kevent event;
  for (;;) {
    const int n = ::kevent(queue.get(), &change, 1, &event, 1, nullptr);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0 && (event.flags & EV_ERROR) == 0) return {};
    const int error = n < 0 ? errno : static_cast<int>(event.data);
    if (error == EINTR) continue;
    // A child that has ended already can no longer be watched.
    if (error == ESRCH) return {};
    return Result<void, OsError>::failure(OsError{error});
  }
}

}  // namespace drovek::platform
