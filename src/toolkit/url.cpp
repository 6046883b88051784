/*
 * Turns text into a normalised http or https address, or into nothing when a part breaks the form.
 * Parsing cuts views out of the input from left to right (scheme, authority, tail) and tests each
 * with a small predicate; the result is built only after all have passed.
 */
#include "toolkit/url.h"

#include <arpa/inet.h>

#include <algorithm>

namespace drovek::toolkit {
namespace {

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

bool is_port(std::string_view text) {
  // Five digits at most keep the value within 99999, so it cannot overflow; 65536 gets past this
  // line and fails the last test. Empty text fails, so a host followed by a bare ":" is refused.
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

bool is_ipv6_literal(std::string_view text) {
  in6_addr addr;
  return inet_pton(AF_INET6, std::string(text).c_str(), &addr) == 1;
}

// Path, query and fragment: visible ASCII only; anything else would need
// percent-encoding, which this form does not do.
bool is_tail(std::string_view text) {
  // Bytes from 0x80 up fail either way: negative where char is signed, above 0x7f where it is not.
  return std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < '\x7f'; });
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
  const size_t separator = text.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  const std::string scheme = lower(text.substr(0, separator));
  if (scheme != "http" && scheme != "https") return std::nullopt;

  const std::string_view rest = text.substr(separator + 3);
  // npos is the largest size_t, so with no delimiter the minimum is the whole length.
  const size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  const std::string_view authority = rest.substr(0, authority_end);
  const std::string_view tail = rest.substr(authority_end);

  std::string_view host;
  std::string_view after_host;
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos || !is_ipv6_literal(authority.substr(1, close - 1))) {
      return std::nullopt;
    }
    host = authority.substr(0, close + 1);
    after_host = authority.substr(close + 1);
  } else {
    host = authority.substr(0, std::min(authority.find(':'), authority.size()));
    after_host = authority.substr(host.size());
    // "@" is no name character, so user@host is refused here.
    if (host.empty() || !std::all_of(host.begin(), host.end(), is_name_char)) return std::nullopt;
  }
  if (!after_host.empty() && (after_host[0] != ':' || !is_port(after_host.substr(1)))) {
    return std::nullopt;
  }
  if (!is_tail(tail)) return std::nullopt;

  // The port stays as written: an explicit :80 is kept, and such an address differs from one
  // without it.
  std::string normal = scheme + "://" + lower(host) + std::string(after_host);
  // A tail of "?q=1" becomes "/?q=1", an empty one "/".
  if (!tail.starts_with('/')) normal += '/';
  normal += tail;
  return Url(std::move(normal));
}

}  // namespace drovek::toolkit
