// The address a window loads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace drovek::toolkit {

// An absolute http or https URL of the form scheme "://" host [":" port]
// [path] ["?" query] ["#" fragment], the host a name, a dotted IPv4 address
// or a bracketed IPv6 address. Held in its normal form: scheme and host in
// lower case, and "/" as the path when none is given.
class Url {
 public:
  // Nothing when the text is not such a URL.
  static std::optional<Url> parse(std::string_view text);

  const std::string& text() const { return text_; }
  bool operator==(const Url&) const = default;

 private:
  explicit Url(std::string text) : text_(std::move(text)) {}

  std::string text_;
};

}  // namespace drovek::toolkit
