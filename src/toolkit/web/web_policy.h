// What a window's web view may show and save: the decisions, free of any web
// view, so that they are testable on their own.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "toolkit/web/url.h"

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
// A blob: address counts as its own origin's, which is that of the page that
// made it: one of `home`'s stays, any other is refused.
Destination destination_of(std::string_view url, const Url& home);

// Whether a page in a window on `home` may send a request for `url`, of any
// kind (a document, an image, a script's fetch, a ping): only to `home`'s
// origin, and for the application's own content or a file a page of
// `home` built. Every other address, whatever its scheme, is another site's.
bool may_request(std::string_view url, const Url& home);

// The rules, in the form of WebKit's content filters, that refuse every
// WebSocket of a page on `home` but those to `home`'s origin.
std::string websocket_rules(const Url& home);

// Whether `url` is of the same origin as `home`.
bool same_origin(std::string_view url, const Url& home);

// Whether `url` is a blob: address that a page of `home`'s origin made: a
// file the page built, which is saved as any download is.
bool is_own_blob(std::string_view url, const Url& home);

// How often a page may hand addresses to the browser: once per click or key
// press of the user in the window, once more per page loaded without one (a
// script's navigation or a redirect), and never twice within a second. The
// rest are refused and counted, so that a burst of them makes one line.
class HandOffBudget {
 public:
  using Clock = std::chrono::steady_clock;
  // A gesture counts for the hand-offs asked within this long of it.
  static constexpr std::chrono::milliseconds kGestureLifetime{1000};
  static constexpr std::chrono::milliseconds kMinimumInterval{1000};
  // A burst of refusals is over once none has come for this long.
  static constexpr std::chrono::milliseconds kBurstGap{500};

  void user_gesture(Clock::time_point now);
  void page_loaded();

  // Whether a hand-off may go now; `needs_gesture` for a new window, which
  // no page opens without one. A refusal is counted.
  bool take(Clock::time_point now, bool needs_gesture);

  // The refusals of a burst that is over by `now`, counted once; 0 while
  // the burst goes on, or when there was none.
  size_t take_finished_burst(Clock::time_point now);
  // Whether refusals are counted that take_finished_burst has yet to give.
  bool burst_pending() const { return refused_ != 0; }

 private:
  std::optional<Clock::time_point> gesture_;  // not yet used
  bool page_credit_ = true;
  std::optional<Clock::time_point> last_hand_off_;
  size_t refused_ = 0;
  Clock::time_point last_refusal_{};
};

// The line that reports the refusals of a burst.
std::string ignored_hand_offs_message(size_t count);

// The name a download proposes, reduced to a plain file name: no directory
// part, no control characters, never "", "." or "..".
std::string plain_file_name(std::string_view suggested);

// The folder a save dialog starts in: the user's download folder where it is
// a directory, else the home folder.
std::string download_folder(const char* downloads, const char* home);

// An address as a log line shows it: at most 200 characters, control
// characters replaced, so that one address is one short line.
std::string shown_address(std::string_view url);

// The message that refuses an address of a scheme no window shows.
std::string refusal_message(std::string_view url);

// The messages below show an address of another site without its query and
// fragment.

// The message that refuses to send a form to another origin; such a form is
// not handed to the browser either, which could not send what it holds.
std::string form_refusal_message(std::string_view url);

// The message that refuses a frame of another origin.
std::string frame_refusal_message(std::string_view url);

}  // namespace drovek::toolkit
