// The text forms of IP addresses, shared by socket addresses and URL hosts:
// one grammar, one standard form.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace drovek {

using Ipv4Bytes = std::array<uint8_t, 4>;
using Ipv6Bytes = std::array<uint8_t, 16>;

// Dotted decimal: exactly four octets 0..255, none with a leading zero.
std::optional<Ipv4Bytes> parse_ipv4(std::string_view text);

// Every text form of RFC 4291: eight groups, or fewer around one "::" that
// stands for at least one zero group; the last 32 bits may be dotted. No
// brackets, no zone.
std::optional<Ipv6Bytes> parse_ipv6(std::string_view text);

std::string ipv4_text(const Ipv4Bytes& ip);

// RFC 5952: lower case, no leading zeros, the first longest run of two or more
// zero groups as "::", and IPv4-mapped addresses with a dotted tail.
std::string ipv6_text(const Ipv6Bytes& ip);

// A decimal number written with digits only, up to `max`.
std::optional<uint32_t> parse_decimal(std::string_view text, uint32_t max);

}  // namespace drovek
