// Web addresses: the one reading of them that every decision about where a
// page may go is made from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace drovek::toolkit {

// Scheme, host and port of an http or https address: scheme and host in lower
// case, an IPv6 host bracketed in its standard form (RFC 5952), and the port
// given or else the scheme's default.
struct Origin {
  std::string scheme;
  std::string host;
  uint16_t port = 0;
  bool operator==(const Origin&) const = default;
};

// The scheme of an address in lower case, or "" when it does not start with
// one.
std::string scheme_of(std::string_view url);

// The origin of an absolute http or https address of the form scheme "://"
// [credentials "@"] host [":" port] [path], the host a name, a dotted IPv4
// address or a bracketed IPv6 address. As browsers read it, the credentials
// end at the last "@" of the authority, and a "\" ends the authority as "/"
// does. Nothing for any other text.
std::optional<Origin> origin_of(std::string_view url);

// An http or https address as far as its path, as it is shown in a log line
// or given to another program: scheme, host and port as in its origin (the
// port only when one is written), then the path, without credentials, query
// and fragment, which may carry what the page knows. Any other text as it is.
std::string address_without_query(std::string_view url);

// An address that a window is made to load: an http or https address as
// origin_of reads it, without credentials, whose path, query and fragment
// are visible ASCII. Held in its normal form: scheme and host as in its
// origin, and "/" as the path when none is given.
class Url {
 public:
  // Nothing when the text is not such an address.
  static std::optional<Url> parse(std::string_view text);

  const std::string& text() const { return text_; }
  const Origin& origin() const { return origin_; }
  bool operator==(const Url& other) const { return text_ == other.text_; }

 private:
  Url(std::string text, Origin origin) : text_(std::move(text)), origin_(std::move(origin)) {}

  std::string text_;
  Origin origin_;
};

}  // namespace drovek::toolkit
