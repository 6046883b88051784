// The control address of server.toml and the dashboard URL derived from it.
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
  uint32_t flowinfo = 0;  // IPv6 only
  uint32_t scope_id = 0;  // IPv6 only

  static SocketAddr v4(std::array<uint8_t, 4> ip, uint16_t port);
  static SocketAddr v6(std::array<uint8_t, 16> ip, uint16_t port, uint32_t scope_id = 0);

  // "1.2.3.4:80", or "[::1]:80" with the address in RFC 5952 form and
  // "%{scope}" inside the brackets when the scope is not 0.
  std::string to_string() const;
  // The system's form, for connect(2).
  socklen_t to_sockaddr(sockaddr_storage* out) const;

  bool operator==(const SocketAddr&) const = default;
};

// Dotted-decimal IPv4 ":" port, or "[" IPv6 ["%" numeric scope] "]:" port.
// Host names do not parse.
std::optional<SocketAddr> parse_socket_addr(std::string_view text);

inline constexpr std::string_view DEFAULT_CONTROL_ADDR = "0.0.0.0:9009";

// The part of server.toml that the shell reads.
struct ConfigFile {
  std::optional<std::string> control_addr;
};

// Parses the text of server.toml; nothing when it is not valid TOML or
// control_addr is there but not a string.
std::optional<ConfigFile> parse_config_file(std::string_view text);

// The trimmed control_addr parsed as a socket address, or the default when
// it is absent or does not parse. This is the address the server listens on.
SocketAddr control_addr_or_default(std::optional<std::string_view> control_addr);

struct DashboardAddress {
  std::string url;  // "http://" + addr
  SocketAddr addr;  // an unspecified address replaced by loopback
  bool operator==(const DashboardAddress&) const = default;
};

// The address derived from a control_addr value (the default when nothing
// usable is given).
DashboardAddress dashboard_address_from(std::optional<std::string_view> control_addr);

// Reads server.toml (resolved from the configuration directory and the
// environment) and derives the address. Never fails, never logs.
DashboardAddress dashboard_address(std::string_view config_dir);

}  // namespace drovek
