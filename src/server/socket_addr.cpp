#include "server/socket_addr.h"

#include <algorithm>
#include <cstring>

namespace drovek {
namespace {

constexpr auto npos = std::string_view::npos;

// A decimal number written with digits only, up to `max`.
std::optional<uint32_t> parse_decimal(std::string_view text, uint32_t max) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > max) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

// Dotted decimal: exactly four octets 0..255, none with a leading zero.
std::optional<std::array<uint8_t, 4>> parse_ipv4(std::string_view text) {
  std::array<uint8_t, 4> ip{};
  for (size_t i = 0; i < ip.size(); ++i) {
    const bool last = i + 1 == ip.size();
    const size_t end = last ? text.size() : text.find('.');
    if (end == npos) return std::nullopt;
    const std::string_view octet = text.substr(0, end);
    if (octet.size() > 1 && octet[0] == '0') return std::nullopt;
    const auto value = parse_decimal(octet, 255);
    if (!value) return std::nullopt;
    ip[i] = static_cast<uint8_t>(*value);
    if (!last) text.remove_prefix(end + 1);
  }
  return ip;
}

std::optional<uint16_t> parse_hex_group(std::string_view text) {
  if (text.empty() || text.size() > 4) return std::nullopt;
  uint16_t value = 0;
  for (const char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = static_cast<uint16_t>(value << 4 | digit);
  }
  return value;
}

struct Groups {
  std::array<uint16_t, 8> values{};
  size_t count = 0;

  bool add(uint16_t value) {
    if (count == values.size()) return false;
    values[count++] = value;
    return true;
  }
};

// Adds the groups of a colon-separated list ("" has none). With `ipv4_tail`
// the last item may be a dotted IPv4 address, which stands for two groups.
bool add_groups(std::string_view text, bool ipv4_tail, Groups& groups) {
  if (text.empty()) return true;
  for (;;) {
    const size_t colon = text.find(':');
    const std::string_view item = text.substr(0, colon);
    if (colon == npos && ipv4_tail && item.find('.') != npos) {
      const auto v4 = parse_ipv4(item);
      return v4 && groups.add(static_cast<uint16_t>((*v4)[0] << 8 | (*v4)[1])) &&
             groups.add(static_cast<uint16_t>((*v4)[2] << 8 | (*v4)[3]));
    }
    const auto group = parse_hex_group(item);
    if (!group || !groups.add(*group)) return false;
    if (colon == npos) return true;
    text.remove_prefix(colon + 1);
  }
}

// Every text form of RFC 4291: eight groups, or fewer around one "::" that
// stands for at least one zero group; the last 32 bits may be dotted.
std::optional<std::array<uint8_t, 16>> parse_ipv6(std::string_view text) {
  Groups head, tail;
  const size_t gap = text.find("::");
  if (gap == npos) {
    if (!add_groups(text, true, head) || head.count != 8) return std::nullopt;
  } else if (!add_groups(text.substr(0, gap), false, head) ||
             !add_groups(text.substr(gap + 2), true, tail) || head.count + tail.count > 7) {
    return std::nullopt;
  }
  std::array<uint16_t, 8> all{};
  std::copy_n(head.values.begin(), head.count, all.begin());
  std::copy_n(tail.values.begin(), tail.count, all.end() - static_cast<ptrdiff_t>(tail.count));
  std::array<uint8_t, 16> ip{};
  for (size_t i = 0; i < all.size(); ++i) {
    ip[2 * i] = static_cast<uint8_t>(all[i] >> 8);
    ip[2 * i + 1] = static_cast<uint8_t>(all[i]);
  }
  return ip;
}

std::string ipv4_text(const uint8_t* octets) {
  return std::to_string(octets[0]) + "." + std::to_string(octets[1]) + "." +
         std::to_string(octets[2]) + "." + std::to_string(octets[3]);
}

void append_hex(std::string& out, uint16_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    const int digit = value >> shift & 0xF;
    if (digit == 0 && !started && shift != 0) continue;
    started = true;
    out.push_back(kDigits[digit]);
  }
}

// RFC 5952: lower case, no leading zeros, the first longest run of two or more
// zero groups as "::", and IPv4-mapped addresses with a dotted tail.
std::string ipv6_text(const std::array<uint8_t, 16>& ip) {
  constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::equal(std::begin(kMappedPrefix), std::end(kMappedPrefix), ip.begin())) {
    return "::ffff:" + ipv4_text(&ip[12]);
  }
  std::array<uint16_t, 8> groups{};
  for (size_t i = 0; i < groups.size(); ++i) {
    groups[i] = static_cast<uint16_t>(ip[2 * i] << 8 | ip[2 * i + 1]);
  }
  size_t run_at = 0, run_length = 0;
  for (size_t i = 0; i < groups.size();) {
    size_t end = i;
    while (end < groups.size() && groups[end] == 0) ++end;
    if (end - i > run_length) {
      run_at = i;
      run_length = end - i;
    }
    i = std::max(end, i + 1);
  }
  if (run_length < 2) run_length = 0;
  std::string out;
  for (size_t i = 0; i < groups.size(); ++i) {
    if (run_length != 0 && i == run_at) {
      out.append("::");
      i += run_length - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out.push_back(':');
    append_hex(out, groups[i]);
  }
  return out;
}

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
  if (!is_v6) return ipv4_text(ip.data()) + ":" + std::to_string(port);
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
    if (close == npos || text.substr(close + 1, 1) != ":") return std::nullopt;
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
  const size_t colon = text.find(':');
  if (colon == npos) return std::nullopt;
  const auto ip = parse_ipv4(text.substr(0, colon));
  const auto port = parse_decimal(text.substr(colon + 1), UINT16_MAX);
  if (!ip || !port) return std::nullopt;
  return SocketAddr::v4(*ip, static_cast<uint16_t>(*port));
}

}  // namespace drovek
