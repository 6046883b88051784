/*
 * Sorts addresses by scheme and origin, and cleans text that comes from pages before it names a
 * file or reaches a log line. Addresses are split by hand into a lower-case scheme and host plus a
 * port, and two origins match when all three are equal. What cannot be split this way has no
 * origin and is refused. The functions keep no state, so they can be called in any order.
 */
#include "toolkit/web_policy.h"

#include <algorithm>
#include <optional>

#include "common/text.h"

namespace drovek::toolkit {
namespace {

constexpr size_t kShownAddressLimit = 200;
constexpr std::string_view kFallbackFileName = "download";

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

// The scheme in lower case, or "" when the text does not start with one.
std::string scheme_of(std::string_view url) {
  const size_t colon = url.find(':');
  // Without a colon, or with nothing before it, there is no scheme; "/a:b" fails the character
  // check below because of its slash.
  if (colon == 0 || colon == std::string_view::npos) return {};
  const std::string_view scheme = url.substr(0, colon);
  const bool valid = std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
  });
  return valid ? ascii_lower(scheme) : std::string();
}

// The origin of an http or https URL; nothing for any other text.
std::optional<Origin> origin_of(std::string_view url) {
  Origin origin{scheme_of(url), {}, {}};
  if (origin.scheme != "http" && origin.scheme != "https") return std::nullopt;
  std::string_view rest = url.substr(origin.scheme.size() + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  // Credentials come before the last "@"; they are not part of the origin.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  const size_t bracket = authority.rfind(']');
  const size_t colon = authority.rfind(':');
  // Colons inside an IPv6 address are not port separators: "[::1]" has its last colon before the
  // bracket and so no port, "[::1]:8080" has port "8080".
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  origin.host = ascii_lower(host);
  origin.port = port.empty() ? (origin.scheme == "http" ? "80" : "443") : std::string(port);
  return origin;
}

// Appends the UTF-8 sequence that starts at `text[i]`; the index after it.
size_t append_character(std::string& out, std::string_view text, size_t i) {
  size_t end = i + 1;
  while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  out.append(text.substr(i, end - i));
  return end;
}

bool is_control(char c) {
  // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there and
  // count as control characters.
  return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

}  // namespace

bool same_origin(std::string_view url, const Url& home) {
  const std::optional<Origin> origin = origin_of(url);
  // The first test keeps two addresses without an origin from matching, as two empty optionals
  // compare equal.
  return origin && origin == origin_of(home.text());
}

Destination destination_of(std::string_view url, const Url& home) {
  const std::string scheme = scheme_of(url);
  if (scheme == kAppScheme) return Destination::Window;
  if (scheme == "about") {
    // The empty documents that pages and frames start from show nothing of
    // anyone's.
    const std::string rest = ascii_lower(url.substr(scheme.size() + 1));
    return rest == "blank" || rest == "srcdoc" ? Destination::Window : Destination::Refused;
  }
  // This also refuses an http address without "//", such as "http:x".
  if (!origin_of(url)) return Destination::Refused;
  return same_origin(url, home) ? Destination::Window : Destination::Browser;
}

std::string plain_file_name(std::string_view suggested) {
  const std::string text = lossy_utf8(suggested);
  std::string_view base = text;
  if (const size_t slash = base.find_last_of("/\\"); slash != std::string_view::npos) {
    base.remove_prefix(slash + 1);
  }
  std::string name;
  for (char c : base) {
    if (!is_control(c)) name.push_back(c);
  }
  // Trimming and the checks below come after control characters are dropped, since removing one
  // can leave "..", or bare spaces.
  name = std::string(trim_whitespace(name));
  if (name.empty() || name == "." || name == "..") return std::string(kFallbackFileName);
  return name;
}

std::string shown_address(std::string_view url) {
  const std::string text = lossy_utf8(url);
  std::string shown;
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++characters) {
    // Counts characters, not bytes; a text of exactly 200 ends the loop first and gets no
    // ellipsis.
    if (characters == kShownAddressLimit) return shown + "…";
    if (is_control(text[i])) {
      shown.push_back('?');
      ++i;
    } else {
      i = append_character(shown, text, i);
    }
  }
  return shown;
}

std::string refusal_message(std::string_view url) {
  return "拒绝打开不支持的地址: " + shown_address(url);
}

}  // namespace drovek::toolkit
