// The address type that windows load.
#include "toolkit/web/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <utility>

namespace drovek {
namespace {

TEST(ToolkitUrl, ParsesAbsoluteHttpUrlsIntoTheirNormalForm) {
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"http://127.0.0.1:9009", "http://127.0.0.1:9009/"},
      {"http://[::1]:9009", "http://[::1]:9009/"},
      {"HTTP://Example.COM/a/b?c=d#e", "http://example.com/a/b?c=d#e"},
      {"https://host?q", "https://host/?q"},
      {"127.0.0.1:9009", std::nullopt},
      {"ftp://host/", std::nullopt},
      {"http://", std::nullopt},
      {"http://:80/", std::nullopt},
      {"http://host:99999/", std::nullopt},
      {"http://host:/", std::nullopt},
      {"http://[zz]:1/", std::nullopt},
      {"http://a b/", std::nullopt},
      {"http://host/a b", std::nullopt},
      // The IPv6 grammar of socket addresses, and its standard form.
      {"http://[0:0:0:0:0:0:0:1]:9009/x", "http://[::1]:9009/x"},
      {"http://[2001:DB8::0001]/", "http://[2001:db8::1]/"},
      {"http://[::1/", std::nullopt},
      {"http://[1::2::3]/", std::nullopt},
      {"http://[fe80::1%25eth0]/", std::nullopt},
      {"http://host:009009/", "http://host:9009/"},
      {"http://host:0080/", "http://host:80/"},
      // A home address carries no credentials and no backslash.
      {"http://user@host/", std::nullopt},
      {"http://host\\evil/", std::nullopt},
  };
  for (const auto& [text, normal] : cases) {
    const std::optional<toolkit::Url> url = toolkit::Url::parse(text);
    ASSERT_EQ(url.has_value(), normal.has_value()) << text;
    if (url) {
      EXPECT_EQ(url->text(), *normal) << text;
    }
  }
}

TEST(ToolkitUrl, ReadsTheOriginOfWhatAWebViewGives) {
  using toolkit::Origin;
  const std::pair<std::string_view, std::optional<Origin>> cases[] = {
      {"http://127.0.0.1:9009/", Origin{"http", "127.0.0.1", 9009}},
      {"HTTPS://Example.COM/a", Origin{"https", "example.com", 443}},
      {"http://example.com", Origin{"http", "example.com", 80}},
      {"http://[0::1]:80/", Origin{"http", "[::1]", 80}},
      {"http://[::ffff:7f00:1]/", Origin{"http", "[::ffff:127.0.0.1]", 80}},
      // Credentials end at the last "@"; a backslash ends the host.
      {"http://a@b@evil.example:1/", Origin{"http", "evil.example", 1}},
      {"http://127.0.0.1:9009@evil.example/", Origin{"http", "evil.example", 80}},
      {"http://127.0.0.1:9009\\@evil.example/", Origin{"http", "127.0.0.1", 9009}},
      {"http://host?q", Origin{"http", "host", 80}},
      {"http://host#f", Origin{"http", "host", 80}},
      {"http://host:/", std::nullopt},
      {"http://host:65536/", std::nullopt},
      {"http://ho%73t/", std::nullopt},
      {"http:host", std::nullopt},
      {"ftp://host/", std::nullopt},
      {"blob:http://host/1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, origin] : cases) {
    EXPECT_EQ(toolkit::origin_of(text), origin) << text;
  }
  EXPECT_EQ(toolkit::Url::parse("http://[::1]:9009")->origin(), (Origin{"http", "[::1]", 9009}));
}

TEST(ToolkitUrl, ShowsAnotherSitesAddressAsFarAsItsPath) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"http://elsewhere.test:8080/a/b?token=secret#part", "http://elsewhere.test:8080/a/b"},
      {"HTTPS://User:Secret@Example.COM/x#y", "https://example.com/x"},
      {"http://host?q=1", "http://host/"},
      {"http://host#f", "http://host/"},
      {"http://[0:0::1]:9/p", "http://[::1]:9/p"},
      {"http://host\\p?q", "http://host/\\p"},
      // Anything else is not another site's, and stays as it is.
      {"data:text/html,<p>?x</p>", "data:text/html,<p>?x</p>"},
      {"custom-app:open?x", "custom-app:open?x"},
  };
  for (const auto& [url, shown] : cases) {
    EXPECT_EQ(toolkit::address_without_query(url), shown) << url;
  }
}

TEST(ToolkitUrl, ReadsTheSchemeInLowerCase) {
  EXPECT_EQ(toolkit::scheme_of("BLOB:http://x/"), "blob");
  EXPECT_EQ(toolkit::scheme_of("about:blank"), "about");
  EXPECT_EQ(toolkit::scheme_of(":x"), "");
  EXPECT_EQ(toolkit::scheme_of("no scheme"), "");
  EXPECT_EQ(toolkit::scheme_of("a b:c"), "");
}

}  // namespace
}  // namespace drovek
