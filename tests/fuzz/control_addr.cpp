// Any text in server.toml, through to the dashboard address; and the input
// itself as a socket address, held against a reference that reads the IP
// part with the system's inet_pton and the numbers with std::from_chars, whose
// text form must parse back to it.
#include <arpa/inet.h>

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check.h"
#include "common/text.h"
#include "server/config_file.h"
#include "server/dashboard_address.h"

using namespace drovek;

namespace {

bool is_unspecified(const SocketAddr& addr) {
  const size_t size = addr.is_v6 ? 16 : 4;
  for (size_t i = 0; i < size; ++i) {
    if (addr.ip[i] != 0) return false;
  }
  return true;
}

void check_dashboard_address(std::string_view text) {
  const std::optional<ConfigFile> config = parse_config_file(text);
  if (!config) return;
  const std::optional<std::string_view> control_addr = config->control_addr;
  const DashboardAddress dashboard = dashboard_address_from(control_addr);
  const SocketAddr listen = control_addr_or_default(control_addr);

  FUZZ_CHECK(dashboard.url == "http://" + dashboard.addr.to_string());
  FUZZ_CHECK(parse_socket_addr(dashboard.url.substr(7)) == dashboard.addr);
  // Reached through loopback when the server listens everywhere; else as is.
  FUZZ_CHECK(!is_unspecified(dashboard.addr));
  FUZZ_CHECK(dashboard.addr.is_v6 == listen.is_v6);
  FUZZ_CHECK(dashboard.addr.port == listen.port);
  if (!is_unspecified(listen)) FUZZ_CHECK(dashboard.addr.ip == listen.ip);
  if (dashboard.addr.is_v6) {
    FUZZ_CHECK(dashboard.addr.scope_id == 0);
  }
}

// A number of digits only, leading zeros allowed, that fits in T.
template <typename T>
std::optional<T> decimal(std::string_view text) {
  T value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The address the text stands for, read with the system's inet_pton for the
// IP part: "a.b.c.d:port", or "[v6]:port" with an optional "%scope".
std::optional<SocketAddr> reference_parse(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const bool v6 = text.starts_with('[');
  std::string_view host, port, scope = "0";
  if (v6) {
    const size_t close = text.find(']');
    if (close == std::string_view::npos || text.substr(close + 1, 1) != ":") return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    if (const size_t percent = host.find('%'); percent != std::string_view::npos) {
      scope = host.substr(percent + 1);
      host = host.substr(0, percent);
    }
  } else {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  const auto port_number = decimal<uint16_t>(port);
  const auto scope_id = decimal<uint32_t>(scope);
  std::array<uint8_t, 16> ip{};
  if (!port_number || !scope_id ||
      ::inet_pton(v6 ? AF_INET6 : AF_INET, std::string(host).c_str(), ip.data()) != 1) {
    return std::nullopt;
  }
  if (!v6) return SocketAddr::v4({ip[0], ip[1], ip[2], ip[3]}, *port_number);
  return SocketAddr::v6(ip, *port_number, *scope_id);
}

void check_socket_addr(std::string_view text) {
  const std::optional<SocketAddr> addr = parse_socket_addr(text);
  FUZZ_CHECK(addr == reference_parse(text));
  if (!addr) return;
  const std::string printed = addr->to_string();
  const std::optional<SocketAddr> again = parse_socket_addr(printed);
  FUZZ_CHECK(again == addr);
  FUZZ_CHECK(again->to_string() == printed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_dashboard_address(text);
  check_socket_addr(text);
  return 0;
}
