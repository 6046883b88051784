// Numeric socket addresses: their grammar, their standard text and the
// system's form.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace drovek {

// A numeric IPv4 or IPv6 socket address.
struct SocketAddr {
  bool is_v6 = false;
  std::array<uint8_t, 16> ip{};  // IPv4 uses the first four bytes
  uint16_t port = 0;
  uint32_t scope_id = 0;  // IPv6 only

  static SocketAddr v4(std::array<uint8_t, 4> ip, uint16_t port);
  static SocketAddr v6(std::array<uint8_t, 16> ip, uint16_t port, uint32_t scope_id = 0);

  // 0.0.0.0 or ::, the address of every interface.
  bool is_unspecified() const;

  // "1.2.3.4:80", or "[::1]:80" with the address in RFC 5952 form and
  // "%{scope}" inside the brackets when the scope is not 0.
  std::string to_string() const;
  // The system's form, for connect(2); IPv6 with flow information 0.
  socklen_t to_sockaddr(sockaddr_storage* out) const;

  bool operator==(const SocketAddr&) const = default;
};

// Dotted-decimal IPv4 ":" port, or "[" IPv6 ["%" numeric scope] "]:" port.
// Host names do not parse.
std::optional<SocketAddr> parse_socket_addr(std::string_view text);

}  // namespace drovek
