// A TCP peer on the loopback interface for the probe tests: it listens on a
// port of its own and serves the connections it accepts, one after another,
// on one thread, with a handler the test gives it.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/platform.h"
#include "server/dashboard_address.h"
#include "unused_port.h"

namespace drovek {

inline constexpr std::array<uint8_t, 16> kLoopbackV6 = {0, 0, 0, 0, 0, 0, 0, 0,
                                                        0, 0, 0, 0, 0, 0, 0, 1};

// Reads until the end of the request head (or until the client stops).
inline std::string read_request(int connection) {
  std::string request;
  char buffer[512];
  while (request.find("\r\n\r\n") == std::string::npos) {
    const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    request.append(buffer, static_cast<size_t>(got));
  }
  return request;
}

// Reads until the client closes its end.
inline std::string read_to_end(int connection) {
  std::string bytes;
  char buffer[512];
  for (;;) {
    const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(got));
  }
}

// Waits until the client closes its end: true when it did, false when the
// peer gave up first.
inline bool client_closed(int connection) {
  char buffer[512];
  for (;;) {
    const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got == 0;
  }
}

// Sends as much as the client takes; a client that has gone is no error here.
inline void send_all(int connection, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent =
        ::send(connection, bytes.data(), bytes.size(), platform::no_sigpipe_send_flags());
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
}

// Sends the bytes one at a time with a pause before each, until they are
// all sent or the client has gone: a peer that answers very slowly.
inline void trickle(int connection, std::string_view bytes, std::chrono::milliseconds pause) {
  for (const char byte : bytes) {
    std::this_thread::sleep_for(pause);
    if (::send(connection, &byte, 1, platform::no_sigpipe_send_flags()) != 1) return;
  }
}

class LoopbackPeer {
 public:
  // Serves one accepted connection; the peer closes it when this returns.
  using Handler = std::function<void(int connection)>;

  // Listens on 127.0.0.1 (or ::1) at `port`, 0 for an ephemeral one. Nothing
  // when the address cannot be bound.
  static std::unique_ptr<LoopbackPeer> start(Handler handler, bool v6 = false, uint16_t port = 0) {
    auto socket = platform::cloexec_socket(v6 ? AF_INET6 : AF_INET);
    if (!socket.ok()) return nullptr;
    const int fd = socket.value().release();
    std::unique_ptr<LoopbackPeer> peer(new LoopbackPeer(fd, std::move(handler)));
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage storage{};
    const SocketAddr wanted =
        v6 ? SocketAddr::v6(kLoopbackV6, port) : SocketAddr::v4({127, 0, 0, 1}, port);
    socklen_t length = wanted.to_sockaddr(&storage);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0 ||
        !peer->open_wake_pipe()) {
      return nullptr;
    }
    const uint16_t bound = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                                    : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    peer->addr_ = v6 ? SocketAddr::v6(kLoopbackV6, bound) : SocketAddr::v4({127, 0, 0, 1}, bound);
    peer->thread_ = std::thread([p = peer.get()] { p->serve(); });
    return peer;
  }

  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  // Stops accepting and waits for the connection being served to end.
  ~LoopbackPeer() {
    if (thread_.joinable()) {
      const char stop = 0;
      while (::write(wake_[1], &stop, 1) < 0 && errno == EINTR) {
      }
      thread_.join();
    }
    for (int fd : {listen_fd_, wake_[0], wake_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }

  const SocketAddr& addr() const { return addr_; }
  uint16_t port() const { return addr_.port; }
  // How many connections were accepted so far.
  int connections() const { return connections_.load(); }

 private:
  LoopbackPeer(int listen_fd, Handler handler)
      : listen_fd_(listen_fd), handler_(std::move(handler)) {}

  void serve() {
    for (;;) {
      pollfd entries[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(entries, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (entries[1].revents != 0) return;
      auto accepted = platform::cloexec_accept(listen_fd_);
      const int connection = accepted.ok() ? accepted.value().release() : -1;
      if (connection < 0) continue;
      platform::suppress_sigpipe(connection);
      ++connections_;
      // A handler waiting for a client that misbehaves must not hang the
      // test; a probe gives up far sooner than this.
      const timeval limit{5, 0};
      ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      handler_(connection);
      ::close(connection);
    }
  }

  bool open_wake_pipe() {
    auto pipe = platform::cloexec_pipe();
    if (!pipe.ok()) return false;
    wake_[0] = pipe.value().read_end.release();
    wake_[1] = pipe.value().write_end.release();
    return true;
  }

  int listen_fd_;
  int wake_[2] = {-1, -1};
  Handler handler_;
  SocketAddr addr_;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace drovek
