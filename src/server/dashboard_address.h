// The dashboard's address: control_addr of server.toml, or the default, with
// an unspecified address replaced by loopback.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "server/socket_addr.h"

namespace drovek {

inline constexpr std::string_view DEFAULT_CONTROL_ADDR = "0.0.0.0:9009";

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

// Reads control_addr out of server.toml (resolved from the configuration
// directory and the environment) and derives the address. Never fails, never
// logs.
DashboardAddress dashboard_address(std::string_view config_dir);

}  // namespace drovek
