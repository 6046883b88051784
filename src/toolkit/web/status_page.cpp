#include "toolkit/web/status_page.h"

#include "common/text.h"

namespace drovek::toolkit {
namespace {

// First in the head, before anything that could load: no script runs and
// nothing is requested, whatever the texts hold.
constexpr std::string_view kHead = R"(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'">
<meta name="color-scheme" content="light dark">
<style>
body { font-family: sans-serif; margin: 0; padding: 48px 56px; line-height: 1.5; }
h1 { font-size: 22px; font-weight: 600; margin: 0 0 12px; }
p { font-size: 15px; margin: 0 0 24px; }
pre { font-size: 12px; margin: 0; padding: 12px 16px; border-radius: 6px; overflow: auto;
      white-space: pre-wrap; overflow-wrap: anywhere; background: rgba(128, 128, 128, 0.12); }
</style>
)";

}  // namespace

std::string html_escaped(std::string_view text) {
  const std::string valid = lossy_utf8(text);
  std::string out;
  out.reserve(valid.size());
  for (const char c : valid) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string status_page_html(const StatusPage& page) {
  const std::string heading = html_escaped(page.heading);
  std::string html(kHead);
  html += "<title>" + heading + "</title>\n</head>\n<body>\n";
  html += "<h1>" + heading + "</h1>\n";
  html += "<p>" + html_escaped(page.text) + "</p>\n";
  // The parser drops a line feed right after <pre>: this one, not the
  // output's first line when that is empty.
  if (!page.output.empty()) html += "<pre>\n" + html_escaped(page.output) + "</pre>\n";
  html += "</body>\n</html>\n";
  return html;
}

}  // namespace drovek::toolkit
