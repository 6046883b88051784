#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <malloc.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace drovek::platform {
namespace {

// What the kernel's socket lookup finds for a connection.
struct FoundSocket {
  // A closed end waiting out its time (whatever the state it reports) or a
  // connection not yet accepted: neither names an owner.
  bool has_owner;
  uid_t uid;
};

constexpr unsigned kSynRecvState = 3;   // TCP_SYN_RECV
constexpr unsigned kTimeWaitState = 6;  // TCP_TIME_WAIT
constexpr uint8_t kTimeWaitTimer = 3;   // the timer inet_diag reports for such an end

// Asks the kernel (sock_diag) which TCP socket a segment from `remote` to
// `local` would reach, as it looks one up for a segment that arrives: the
// connection with those two ends, or else the listener that takes it. Nothing
// in `found` when there is no such socket; false when the kernel could not be
// asked.
bool look_up_socket(const sockaddr_storage& local, const sockaddr_storage& remote,
                    std::optional<FoundSocket>& found) {
  if (local.ss_family != remote.ss_family) return false;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  inet_diag_req_v2& request = message.request;
  request.sdiag_family = static_cast<uint8_t>(local.ss_family);
  request.sdiag_protocol = IPPROTO_TCP;
  request.idiag_states = ~0u;
  inet_diag_sockid& id = request.id;
  id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  if (local.ss_family == AF_INET) {
    const auto& l = reinterpret_cast<const sockaddr_in&>(local);
    const auto& r = reinterpret_cast<const sockaddr_in&>(remote);
    std::memcpy(id.idiag_src, &l.sin_addr, 4);
    std::memcpy(id.idiag_dst, &r.sin_addr, 4);
    id.idiag_sport = l.sin_port;
    id.idiag_dport = r.sin_port;
  } else if (local.ss_family == AF_INET6) {
    const auto& l = reinterpret_cast<const sockaddr_in6&>(local);
    const auto& r = reinterpret_cast<const sockaddr_in6&>(remote);
    std::memcpy(id.idiag_src, &l.sin6_addr, 16);
    std::memcpy(id.idiag_dst, &r.sin6_addr, 16);
    id.idiag_sport = l.sin6_port;
    id.idiag_dport = r.sin6_port;
  } else {
    return false;
  }
  const UniqueFd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!diag.valid()) return false;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(diag.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof message)) {
    return false;
  }
  // The kernel answers while it takes the request: the reply is there.
  alignas(nlmsghdr) char reply[8192];
  ssize_t got;
  do {
    got = ::recv(diag.get(), reply, sizeof reply, MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  if (got < static_cast<ssize_t>(sizeof(nlmsghdr))) return false;
  const auto* header = reinterpret_cast<const nlmsghdr*>(reply);
  if (!NLMSG_OK(header, static_cast<unsigned>(got))) return false;
  if (header->nlmsg_type == NLMSG_ERROR) {
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return false;
    const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
    if (error->error != -ENOENT) return false;
    found.reset();
    return true;
  }
  if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
      header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
    return false;
  }
  const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
  const bool waiting =
      socket->idiag_timer == kTimeWaitTimer || socket->idiag_state == kTimeWaitState;
  found = FoundSocket{!waiting && socket->idiag_state != kSynRecvState,
                      static_cast<uid_t>(socket->idiag_uid)};
  return true;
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

std::optional<std::string> current_exe_path() {
  // The kernel's own record of the file, links resolved.
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) < buffer.size()) {
      return std::string(buffer.data(), static_cast<size_t>(n));
    }
    buffer.resize(buffer.size() * 2);
  }
}

Result<std::string, OsError> resolved_exe_path() {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return Result<std::string, OsError>::failure(OsError::last());
    if (static_cast<size_t>(n) < buffer.size()) {
      return std::string(buffer.data(), static_cast<size_t>(n));
    }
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

// An accepted socket keeps the uid of the listener it came from, so the
// server end of the connection names the owner. Once the peer has reset it,
// the kernel's lookup finds the listener instead; once the end is closed and
// waits out its time, it keeps no owner, and the listener is asked for as for
// a segment from a port that no connection uses (0).
PeerOwner peer_owner(const sockaddr_storage& local, const sockaddr_storage& peer) {
  std::optional<FoundSocket> found;
  if (!look_up_socket(peer, local, found)) return PeerOwner::Unknown;
  if (found && !found->has_owner) {
    sockaddr_storage no_port = local;
    if (no_port.ss_family == AF_INET) reinterpret_cast<sockaddr_in&>(no_port).sin_port = 0;
    if (no_port.ss_family == AF_INET6) reinterpret_cast<sockaddr_in6&>(no_port).sin6_port = 0;
    if (!look_up_socket(peer, no_port, found)) return PeerOwner::Unknown;
  }
  // Nothing there although the peer has just answered: not this user's
  // server, which listens as long as it runs.
  if (!found) return PeerOwner::OtherUser;
  return found->uid == ::geteuid() ? PeerOwner::ThisUser : PeerOwner::OtherUser;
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

void release_free_heap() {
  malloc_trim(0);
}

}  // namespace drovek::platform
