// What a window's web view may show and save: the decisions, free of any web
// view, so that they are testable on their own.
#pragma once

#include <string>
#include <string_view>

#include "toolkit/url.h"

namespace drovek::toolkit {

// The scheme of the application's own content, served from the executable.
inline constexpr std::string_view kAppScheme = "drovek";

// Where a page may go that asks to show an address, as a top-level
// navigation, a redirect or a new window.
enum class Destination {
  Window,   // the window's own origin, the application's content, or an empty page
  Browser,  // another http or https address: the user's default browser
  Refused,  // any other scheme
};

// Decides for `url` (as the web view gives it) in a window started on `home`.
// The origin is scheme, host and port, the default port counting as given.
Destination destination_of(std::string_view url, const Url& home);

// Whether `url` is of the same origin as `home`.
bool same_origin(std::string_view url, const Url& home);

// The name a download proposes, reduced to a plain file name: no directory
// part, no control characters, never "", "." or "..".
std::string plain_file_name(std::string_view suggested);

// An address as a log line shows it: at most 200 characters, control
// characters replaced, so that one address is one short line.
std::string shown_address(std::string_view url);

// The message that refuses an address of a scheme no window shows.
std::string refusal_message(std::string_view url);

}  // namespace drovek::toolkit
