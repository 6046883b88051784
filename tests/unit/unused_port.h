// A loopback port for tests that need nothing to listen on it.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "platform/platform.h"

namespace drovek {

// A port on 127.0.0.1 that nothing listens on (bound once, then released); 0
// when none could be had.
inline uint16_t unused_port() {
  const auto socket = platform::cloexec_socket(AF_INET);
  if (!socket.ok()) return 0;
  const int fd = socket.value().get();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  return port;
}

}  // namespace drovek
