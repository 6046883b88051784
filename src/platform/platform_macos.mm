#import <Foundation/Foundation.h>
#include <fcntl.h>
#include <mach-o/dyld.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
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

// There is no atomic close-on-exec flag for sockets here; as for pipes, only
// a process the toolkit spawns meanwhile could inherit the descriptor.
int mark_cloexec(int fd) {
  if (fd >= 0 && ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace

int cloexec_socket(int family) {
  return mark_cloexec(::socket(family, SOCK_STREAM, 0));
}

int cloexec_accept(int listener) {
  return mark_cloexec(::accept(listener, nullptr, nullptr));
}

int cloexec_pipe(int fds[2]) {
  // There is no pipe2 here. Until the flags are set, a process spawned by
  // another thread could inherit the ends; the shell's own launch closes
  // every descriptor it does not name, so only the toolkit's could.
  if (::pipe(fds) != 0) return errno;
  for (int i = 0; i < 2; ++i) {
    if (::fcntl(fds[i], F_SETFD, FD_CLOEXEC) != 0) {
      const int error = errno;
      ::close(fds[0]);
      ::close(fds[1]);
      return error;
    }
  }
  return 0;
}

int spawn_close_other_descriptors(posix_spawn_file_actions_t*, posix_spawnattr_t* attr) {
  // With this Apple flag the child inherits only the descriptors that the file
  // actions name; the other flags already set are kept.
  short flags = 0;
  if (int error = posix_spawnattr_getflags(attr, &flags); error != 0) return error;
  return posix_spawnattr_setflags(attr, static_cast<short>(flags | POSIX_SPAWN_CLOEXEC_DEFAULT));
}

}  // namespace drovek::platform
