/*
 * Converts socket addresses between text, the SocketAddr value and the sockaddr that system calls
 * take. Parsing builds a value through the v4 or v6 factory only after host, port and scope have
 * all parsed, so a malformed part yields nullopt rather than a half-filled address. Bytes and
 * fields that a family does not use stay zero, and the defaulted comparison counts them too.
 */
#include "server/socket_addr.h"

#include <algorithm>
#include <cstring>

#include "common/ip_text.h"

namespace drovek {
namespace {

constexpr auto npos = std::string_view::npos;

}  // namespace

SocketAddr SocketAddr::v4(std::array<uint8_t, 4> ip, uint16_t port) {
  SocketAddr addr;
  std::copy(ip.begin(), ip.end(), addr.ip.begin());
  addr.port = port;
  return addr;
}

SocketAddr SocketAddr::v6(std::array<uint8_t, 16> ip, uint16_t port, uint32_t scope_id) {
  SocketAddr addr;
  addr.is_v6 = true;
  addr.ip = ip;
  addr.port = port;
  addr.scope_id = scope_id;
  return addr;
}

bool SocketAddr::is_unspecified() const {
  const size_t size = is_v6 ? 16 : 4;
  return std::all_of(ip.begin(), ip.begin() + static_cast<ptrdiff_t>(size),
                     [](uint8_t b) { return b == 0; });
}

std::string SocketAddr::to_string() const {
  if (!is_v6) return ipv4_text({ip[0], ip[1], ip[2], ip[3]}) + ":" + std::to_string(port);
  // Appended rather than "[" + ..., which GCC 12 at -O3 warns about wrongly
  // (-Wrestrict).
  std::string out = "[";
  out.append(ipv6_text(ip));
  if (scope_id != 0) out.append("%").append(std::to_string(scope_id));
  return out.append("]:").append(std::to_string(port));
}

socklen_t SocketAddr::to_sockaddr(sockaddr_storage* out) const {
  std::memset(out, 0, sizeof *out);
  if (!is_v6) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    // Network byte order: port 80 is stored as the bytes 0x00 0x50.
    v4.sin_port = htons(port);
    std::memcpy(&v4.sin_addr, ip.data(), 4);
    std::memcpy(out, &v4, sizeof v4);
    return sizeof v4;
  }
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(port);
  std::memcpy(&v6.sin6_addr, ip.data(), 16);
  v6.sin6_scope_id = scope_id;
  std::memcpy(out, &v6, sizeof v6);
  return sizeof v6;
}

std::optional<SocketAddr> parse_socket_addr(std::string_view text) {
  if (text.starts_with('[')) {
    const size_t close = text.find(']');
    // For "[::1]" the position after the bracket is the end of the text, where substr gives an
    // empty view instead of throwing, so a missing port is rejected here.
    if (close == npos || text.substr(close + 1, 1) != ":") return std::nullopt;
    // In "[::1]:80" close is 4: the host is the three characters from 1, and the port starts at 6.
    std::string_view host = text.substr(1, close - 1);
    uint32_t scope_id = 0;
    if (const size_t percent = host.find('%'); percent != npos) {
      const auto scope = parse_decimal(host.substr(percent + 1), UINT32_MAX);
      if (!scope) return std::nullopt;
      scope_id = *scope;
      host = host.substr(0, percent);
    }
    const auto ip = parse_ipv6(host);
    const auto port = parse_decimal(text.substr(close + 2), UINT16_MAX);
    if (!ip || !port) return std::nullopt;
    return SocketAddr::v6(*ip, static_cast<uint16_t>(*port), scope_id);
  }
  // The first colon splits, so a further colon ends up in the port text.
  const size_t colon = text.find(':');
  if (colon == npos) return std::nullopt;
  const auto ip = parse_ipv4(text.substr(0, colon));
  const auto port = parse_decimal(text.substr(colon + 1), UINT16_MAX);
  if (!ip || !port) return std::nullopt;
  return SocketAddr::v4(*ip, static_cast<uint16_t>(*port));
}

}  // namespace drovek
