#import <Foundation/Foundation.h>
#include <fcntl.h>
#include <libproc.h>
#include <limits.h>
#include <mach-o/dyld.h>
#include <malloc/malloc.h>
#include <netinet/in.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/event.h>
#include <sys/proc_info.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include <cstring>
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
  // The path the program was started by, which may be a link; its file is
  // where realpath leads.
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size);
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return std::nullopt;
  char* resolved = ::realpath(buffer.data(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string path(resolved);
  std::free(resolved);
  return path;
}

Result<std::string, OsError> resolved_exe_path() {
  const std::optional<std::string> started = current_exe_path();
  if (!started) return Result<std::string, OsError>::failure(OsError{ENOENT});
  char resolved[PATH_MAX];
  if (::realpath(started->c_str(), resolved) == nullptr) {
    return Result<std::string, OsError>::failure(OsError::last());
  }
  return std::string(resolved);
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

namespace {

// Whether the listening socket takes connections to `peer`: bound to its port
// and to its address or the wildcard of its family.
bool listens_for(const in_sockinfo& bound, const sockaddr_storage& peer) {
  if (peer.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
    if (bound.insi_lport != v4.sin_port) return false;
    // An IPv6 listener on :: without IPV6_V6ONLY is marked for IPv4 too.
    if ((bound.insi_vflag & INI_IPV4) == 0) return false;
    const in_addr addr = bound.insi_laddr.ina_46.i46a_addr4;
    return addr.s_addr == INADDR_ANY || addr.s_addr == v4.sin_addr.s_addr;
  }
  if (peer.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
    if (bound.insi_lport != v6.sin6_port || (bound.insi_vflag & INI_IPV6) == 0) return false;
    const in6_addr& addr = bound.insi_laddr.ina_6;
    return IN6_IS_ADDR_UNSPECIFIED(&addr) || std::memcmp(&addr, &v6.sin6_addr, 16) == 0;
  }
  return false;
}

// Whether one of the process's descriptors is a TCP listener for `peer`.
bool has_listener_for(pid_t pid, const sockaddr_storage& peer) {
  const int size = proc_pidinfo(pid, PROC_PIDLISTFDS, 0, nullptr, 0);
  if (size <= 0) return false;
  std::vector<proc_fdinfo> fds(static_cast<size_t>(size) / sizeof(proc_fdinfo) + 8);
  const int filled = proc_pidinfo(pid, PROC_PIDLISTFDS, 0, fds.data(),
                                  static_cast<int>(fds.size() * sizeof(proc_fdinfo)));
  if (filled <= 0) return false;
  fds.resize(static_cast<size_t>(filled) / sizeof(proc_fdinfo));
  for (const proc_fdinfo& fd : fds) {
    if (fd.proc_fdtype != PROX_FDTYPE_SOCKET) continue;
    socket_fdinfo info;
    if (proc_pidfdinfo(pid, fd.proc_fd, PROC_PIDFDSOCKETINFO, &info, sizeof info) !=
        static_cast<int>(sizeof info)) {
      continue;
    }
    if (info.psi.soi_kind != SOCKINFO_TCP) continue;
    const tcp_sockinfo& tcp = info.psi.soi_proto.pri_tcp;
    if (tcp.tcpsi_state == TSI_S_LISTEN && listens_for(tcp.tcpsi_ini, peer)) return true;
  }
  return false;
}

}  // namespace

// The descriptors of other users' processes cannot be read here, so the
// question is whether one of this user's own processes holds a listener for
// the peer's address: if none does, another user's does.
PeerOwner peer_owner(const sockaddr_storage&, const sockaddr_storage& peer) {
  const uid_t me = ::geteuid();
  const int size = proc_listpids(PROC_UID_ONLY, me, nullptr, 0);
  if (size <= 0) return PeerOwner::Unknown;
  std::vector<pid_t> pids(static_cast<size_t>(size) / sizeof(pid_t) + 16);
  const int filled =
      proc_listpids(PROC_UID_ONLY, me, pids.data(), static_cast<int>(pids.size() * sizeof(pid_t)));
  if (filled <= 0) return PeerOwner::Unknown;
  pids.resize(static_cast<size_t>(filled) / sizeof(pid_t));
  for (const pid_t pid : pids) {
    if (pid > 0 && has_listener_for(pid, peer)) return PeerOwner::ThisUser;
  }
  return PeerOwner::OtherUser;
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

void release_free_heap() {
  malloc_zone_pressure_relief(nullptr, 0);
}

}  // namespace drovek::platform
