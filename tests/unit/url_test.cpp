// The address type that windows load.
#include "toolkit/url.h"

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
  };
  for (const auto& [text, normal] : cases) {
    const std::optional<toolkit::Url> url = toolkit::Url::parse(text);
    ASSERT_EQ(url.has_value(), normal.has_value()) << text;
    if (url) {
      EXPECT_EQ(url->text(), *normal) << text;
    }
  }
}

}  // namespace
}  // namespace drovek
