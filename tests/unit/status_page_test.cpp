#include "toolkit/web/status_page.h"

#include <gtest/gtest.h>

#include <string>

namespace drovek::toolkit {
namespace {

constexpr std::string_view kPolicy =
    R"(<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'">)";

size_t count(const std::string& text, std::string_view part) {
  size_t found = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

TEST(StatusPage, EscapesWhatWouldEndATextOrAnAttribute) {
  struct Case {
    std::string_view text;
    std::string_view escaped;
  } cases[] = {
      {"plain 文字", "plain 文字"},
      {"a & b", "a &amp; b"},
      {"</pre><script>alert(1)</script>", "&lt;/pre&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
      {R"(" onload="x)", "&quot; onload=&quot;x"},
      {"it's", "it&#39;s"},
      {"&amp;", "&amp;amp;"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(html_escaped(c.text), c.escaped);
  }
}

TEST(StatusPage, AllowsNothingBeforeItsPolicyAndShowsEveryTextEscaped) {
  const std::string html = status_page_html({
      .heading = "<b>drovek-server 未能启动</b>",
      .text = "在就绪前退出了(退出码 3)。<img src=http://127.0.0.1:1/>",
      .output = "config: ingress_addr \"x\" is not an address\n<script>fetch('/x')</script>",
  });
  // The policy is the first thing after the character set, so that it holds
  // for everything after it.
  EXPECT_EQ(count(html, kPolicy), 1u);
  EXPECT_EQ(html.find(kPolicy), html.find("<meta charset=\"utf-8\">\n") + 23);
  EXPECT_LT(html.find(kPolicy), html.find("<style>"));
  // The texts make no element of their own.
  EXPECT_EQ(count(html, "<script"), 0u);
  EXPECT_EQ(count(html, "<img"), 0u);

  EXPECT_NE(html.find("<title>&lt;b&gt;drovek-server 未能启动&lt;/b&gt;</title>"),
            std::string::npos);
  EXPECT_NE(html.find("<h1>&lt;b&gt;drovek-server 未能启动&lt;/b&gt;</h1>"), std::string::npos);
  EXPECT_NE(html.find("<p>在就绪前退出了(退出码 3)。&lt;img src=http://127.0.0.1:1/&gt;</p>"),
            std::string::npos);
  EXPECT_NE(html.find("<pre>\nconfig: ingress_addr &quot;x&quot; is not an address\n"
                      "&lt;script&gt;fetch(&#39;/x&#39;)&lt;/script&gt;</pre>"),
            std::string::npos);
}

TEST(StatusPage, ItsOwnMarkupNamesNothingToLoad) {
  const std::string html = status_page_html({"h", "t", "o"});
  for (const std::string_view part : {"<script", "src=", "href", "url(", "@import", "//"}) {
    EXPECT_EQ(count(html, part), 0u) << part;
  }
}

TEST(StatusPage, ShowsTheOutputOnlyWhereThereIsSomeAndKeepsItsFirstEmptyLine) {
  const std::string without = status_page_html({"正在启动 drovek-server", "等待 x 应答…", ""});
  EXPECT_EQ(count(without, "<pre"), 0u);
  EXPECT_NE(without.find("<h1>正在启动 drovek-server</h1>\n<p>等待 x 应答…</p>\n</body>"),
            std::string::npos);

  // A line feed right after <pre> is dropped by the parser: the page gives
  // it one of its own, so an empty first line of the output stays a line.
  const std::string with = status_page_html({"h", "t", "\nsecond"});
  EXPECT_NE(with.find("<pre>\n\nsecond</pre>"), std::string::npos);
}

}  // namespace
}  // namespace drovek::toolkit
