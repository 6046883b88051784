#include "toolkit/web/url.h"

#include <algorithm>

#include "common/ip_text.h"

namespace drovek::toolkit {
namespace {

constexpr auto npos = std::string_view::npos;

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// An address taken apart, its origin read.
struct Parts {
  Origin origin;
  bool has_credentials = false;
  std::string port_text;  // as written, "" when none is
  std::string_view tail;  // path, query and fragment, as written
};

// The host of an authority in its origin's form: a bracketed IPv6 address
// in its standard form, or a name or IPv4 address in lower case.
std::optional<std::string> normal_host(std::string_view host) {
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return std::nullopt;
    const auto ip = parse_ipv6(host.substr(1, host.size() - 2));
    if (!ip) return std::nullopt;
    // Appended piece by piece here and below: GCC 12 takes "[" + text for
    // an overlapping copy when optimising (a false -Wrestrict).
    std::string bracketed = "[";
    bracketed += ipv6_text(*ip);
    bracketed += ']';
    return bracketed;
  }
  if (host.empty() || !std::all_of(host.begin(), host.end(), is_name_char)) return std::nullopt;
  return lower(host);
}

std::optional<Parts> take_apart(std::string_view url) {
  Parts parts;
  parts.origin.scheme = scheme_of(url);
  const std::string& scheme = parts.origin.scheme;
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string_view rest = url.substr(scheme.size() + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  const size_t authority_end = std::min(rest.find_first_of("/?#\\"), rest.size());
  std::string_view authority = rest.substr(0, authority_end);
  parts.tail = rest.substr(authority_end);
  if (const size_t at = authority.rfind('@'); at != npos) {
    parts.has_credentials = true;
    authority.remove_prefix(at + 1);
  }
  // A port follows the last ":" that is not inside an IPv6 address.
  const size_t bracket = authority.rfind(']');
  size_t colon = authority.rfind(':');
  if (colon != npos && bracket != npos && colon < bracket) colon = npos;
  const std::optional<std::string> host = normal_host(authority.substr(0, colon));
  if (!host) return std::nullopt;
  parts.origin.host = *host;
  if (colon == npos) {
    parts.origin.port = scheme == "http" ? 80 : 443;
  } else {
    parts.port_text = authority.substr(colon + 1);
    const auto port = parse_decimal(parts.port_text, UINT16_MAX);
    if (!port) return std::nullopt;
    parts.origin.port = static_cast<uint16_t>(*port);
  }
  return parts;
}

// Path, query and fragment: visible ASCII only; anything else would need
// percent-encoding, which this form does not do.
bool is_tail(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < '\x7f'; }) &&
         text.find('\\') == npos;
}

}  // namespace

std::string scheme_of(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == 0 || colon == npos) return {};
  const std::string_view scheme = url.substr(0, colon);
  return std::all_of(scheme.begin(), scheme.end(), is_scheme_char) ? lower(scheme) : std::string();
}

std::optional<Origin> origin_of(std::string_view url) {
  std::optional<Parts> parts = take_apart(url);
  if (!parts) return std::nullopt;
  return std::move(parts->origin);
}

std::string address_without_query(std::string_view url) {
  const std::optional<Parts> parts = take_apart(url);
  if (!parts) return std::string(url);
  std::string address = parts->origin.scheme + "://" + parts->origin.host;
  if (!parts->port_text.empty()) {
    address += ':';
    address += std::to_string(parts->origin.port);
  }
  const std::string_view path = parts->tail.substr(0, parts->tail.find_first_of("?#"));
  if (!path.starts_with('/')) address += '/';
  address += path;
  return address;
}

std::optional<Url> Url::parse(std::string_view text) {
  std::optional<Parts> parts = take_apart(text);
  if (!parts || parts->has_credentials || !is_tail(parts->tail)) return std::nullopt;
  std::string normal = parts->origin.scheme + "://" + parts->origin.host;
  if (!parts->port_text.empty()) {
    normal += ':';
    normal += std::to_string(parts->origin.port);
  }
  if (!parts->tail.starts_with('/')) normal += '/';
  normal += parts->tail;
  return Url(std::move(normal), std::move(parts->origin));
}

}  // namespace drovek::toolkit
