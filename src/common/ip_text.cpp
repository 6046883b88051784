/*
 * Converts IPv4 and IPv6 addresses between text and bytes, most significant byte first. The
 * parsers build on each other: parse_ipv6 collects the groups on either side of "::" through
 * add_groups, which hands a dotted tail to parse_ipv4, which reads its octets with parse_decimal.
 * Each parser must consume its whole text and returns nothing when any part is malformed.
 */
#include "common/ip_text.h"

#include <algorithm>
#include <iterator>

namespace drovek {
namespace {

constexpr auto npos = std::string_view::npos;

std::optional<uint16_t> parse_hex_group(std::string_view text) {
  // Four digits at most, so the shifts below cannot overflow 16 bits.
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

// The groups of one side of an address, in order; add refuses a ninth rather than write past the
// array.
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
    // After a trailing colon the text is now empty, and the next round rejects it as an empty
    // group, so "1:" fails.
    text.remove_prefix(colon + 1);
  }
}

void append_hex(std::string& out, uint16_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    const int digit = value >> shift & 0xF;
    // Skips leading zeros but keeps the last digit: 0x00A0 gives "a0" and 0 gives "0".
    if (digit == 0 && !started && shift != 0) continue;
    started = true;
    out.push_back(kDigits[digit]);
  }
}

}  // namespace

std::optional<uint32_t> parse_decimal(std::string_view text, uint32_t max) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checked after every digit, so the 64-bit value cannot overflow however long the text is.
    if (value > max) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

std::optional<Ipv4Bytes> parse_ipv4(std::string_view text) {
  Ipv4Bytes ip{};
  for (size_t i = 0; i < ip.size(); ++i) {
    const bool last = i + 1 == ip.size();
    // The last octet takes all that remains, so in "1.2.3.4.5" it is "4.5", which parse_decimal
    // refuses.
    const size_t end = last ? text.size() : text.find('.');
    if (end == npos) return std::nullopt;
    const std::string_view octet = text.substr(0, end);
    // Refuses "01" but accepts a plain "0"; parse_decimal itself would take both.
    if (octet.size() > 1 && octet[0] == '0') return std::nullopt;
    const auto value = parse_decimal(octet, 255);
    if (!value) return std::nullopt;
    ip[i] = static_cast<uint8_t>(*value);
    if (!last) text.remove_prefix(end + 1);
  }
  return ip;
}

std::optional<Ipv6Bytes> parse_ipv6(std::string_view text) {
  Groups head, tail;
  const size_t gap = text.find("::");
  // Without "::" there must be exactly eight groups. With it the sides hold at most seven
  // together, so the gap stands for at least one zero group. A second "::" leaves an empty item in
  // the tail and fails.
  if (gap == npos) {
    if (!add_groups(text, true, head) || head.count != 8) return std::nullopt;
  } else if (!add_groups(text.substr(0, gap), false, head) ||
             !add_groups(text.substr(gap + 2), true, tail) || head.count + tail.count > 7) {
    return std::nullopt;
  }
  std::array<uint16_t, 8> all{};
  std::copy_n(head.values.begin(), head.count, all.begin());
  // The tail is aligned to the end and the gap stays zero: "2001:db8::1" fills groups 0, 1 and 7.
  std::copy_n(tail.values.begin(), tail.count, all.end() - static_cast<ptrdiff_t>(tail.count));
  Ipv6Bytes ip{};
  for (size_t i = 0; i < all.size(); ++i) {
    ip[2 * i] = static_cast<uint8_t>(all[i] >> 8);
    ip[2 * i + 1] = static_cast<uint8_t>(all[i]);
  }
  return ip;
}

std::string ipv4_text(const Ipv4Bytes& ip) {
  return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
         std::to_string(ip[3]);
}

std::string ipv6_text(const Ipv6Bytes& ip) {
  constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::equal(std::begin(kMappedPrefix), std::end(kMappedPrefix), ip.begin())) {
    return "::ffff:" + ipv4_text({ip[12], ip[13], ip[14], ip[15]});
  }
  std::array<uint16_t, 8> groups{};
  for (size_t i = 0; i < groups.size(); ++i) {
    groups[i] = static_cast<uint16_t>(ip[2 * i] << 8 | ip[2 * i + 1]);
  }
  size_t run_at = 0, run_length = 0;
  for (size_t i = 0; i < groups.size();) {
    size_t end = i;
    while (end < groups.size() && groups[end] == 0) ++end;
    // Strictly longer, so the first of equal runs wins: 1:0:0:2:0:0:3:4 becomes "1::2:0:0:3:4".
    if (end - i > run_length) {
      run_at = i;
      run_length = end - i;
    }
    // At a nonzero group end equals i, so the step of one keeps the loop moving.
    i = std::max(end, i + 1);
  }
  // A lone zero group is written as "0", not shortened.
  if (run_length < 2) run_length = 0;
  std::string out;
  for (size_t i = 0; i < groups.size(); ++i) {
    if (run_length != 0 && i == run_at) {
      out.append("::");
      // Stops on the run's last group, since the loop's own increment passes it.
      i += run_length - 1;
      continue;
    }
    // No colon at the start or straight after "::", which already separates.
    if (!out.empty() && out.back() != ':') out.push_back(':');
    append_hex(out, groups[i]);
  }
  return out;
}

}  // namespace drovek
