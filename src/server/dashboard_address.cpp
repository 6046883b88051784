/*
 * Control_addr text flows from the file through parsing or the default, then the loopback swap,
 * into a URL and matching address.
 */
#include "server/dashboard_address.h"

#include "common/log.h"
#include "common/text.h"
#include "server/config_file.h"

namespace drovek {

SocketAddr control_addr_or_default(std::optional<std::string_view> control_addr) {
  if (control_addr) {
    // Unparsable text falls through to the default silently, as if absent.
    if (const auto addr = parse_socket_addr(trim_whitespace(*control_addr))) return *addr;
  }
  const auto fallback = parse_socket_addr(DEFAULT_CONTROL_ADDR);
  if (!fallback) fatal("valid default");
  return *fallback;
}

DashboardAddress dashboard_address_from(std::optional<std::string_view> control_addr) {
  SocketAddr addr = control_addr_or_default(control_addr);
  // A server listening on every interface is reached through loopback.
  if (addr.is_v6) {
    std::array<uint8_t, 16> ip = addr.ip;
    // The unspecified IPv6 address is all zeros, so this yields ::1.
    if (addr.is_unspecified()) ip[15] = 1;
    addr = SocketAddr::v6(ip, addr.port);
  } else if (addr.is_unspecified()) {
    addr = SocketAddr::v4({127, 0, 0, 1}, addr.port);
  }
  return {"http://" + addr.to_string(), addr};
}

DashboardAddress dashboard_address(std::string_view config_dir) {
  // The temporary string outlives the call, so the view into it stays valid.
  return dashboard_address_from(read_control_addr(server_config_path(config_dir)));
}

}  // namespace drovek
