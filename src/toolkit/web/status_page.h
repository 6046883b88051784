// The page of the application's own that the window shows whenever it does
// not show a working dashboard: what the server is doing, in a heading and
// one line, with the server's last output where there is some.
#pragma once

#include <string>
#include <string_view>

namespace drovek::toolkit {

struct StatusPage {
  std::string heading;
  std::string text;
  std::string output;  // shown as it is, in lines; empty: no output part
  bool operator==(const StatusPage&) const = default;
};

// The text with "&", "<", ">", '"' and "'" as character references, and
// every byte sequence that is not UTF-8 as U+FFFD: safe between tags and in
// a quoted attribute alike.
std::string html_escaped(std::string_view text);

// The page as a whole HTML document, every text of `page` escaped. It asks
// for nothing: its security policy allows no script, no request of any kind
// (images, fonts, frames, forms, links to load) and only its own inline
// style.
std::string status_page_html(const StatusPage& page);

}  // namespace drovek::toolkit
