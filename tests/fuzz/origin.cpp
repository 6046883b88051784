// Any text as an address a web view gives: the origin read from it is in its
// normal form, the address as it is shown or handed on keeps that origin and
// nothing past its path, and an address a window is made to load reads back
// as itself.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check.h"
#include "common/ip_text.h"
#include "toolkit/web/url.h"

using namespace drovek;
using namespace drovek::toolkit;

namespace {

void check_origin(const Origin& origin) {
  FUZZ_CHECK(origin.scheme == "http" || origin.scheme == "https");
  FUZZ_CHECK(!origin.host.empty());
  for (const char c : origin.host) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
  if (origin.host.front() == '[') {
    const std::string_view inside = std::string_view(origin.host).substr(1, origin.host.size() - 2);
    const std::optional<Ipv6Bytes> ip = parse_ipv6(inside);
    FUZZ_CHECK(ip && ipv6_text(*ip) == inside);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<Origin> origin = origin_of(text);
  if (origin) {
    check_origin(*origin);
    const std::string shown = address_without_query(text);
    FUZZ_CHECK(shown.starts_with(origin->scheme + "://" + origin->host));
    FUZZ_CHECK(shown.find_first_of("?#") == std::string::npos);
    FUZZ_CHECK(origin_of(shown) == origin);
  }
  const std::optional<Url> url = Url::parse(text);
  if (!url) return 0;
  FUZZ_CHECK(origin == url->origin());
  const std::optional<Url> again = Url::parse(url->text());
  FUZZ_CHECK(again && again->text() == url->text() && again->origin() == url->origin());
  FUZZ_CHECK(origin_of(url->text()) == url->origin());
  return 0;
}
