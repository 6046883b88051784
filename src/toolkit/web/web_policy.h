// What a window's web view may show and save: the decisions, free of any web
// view, so that they are testable on their own.
#pragma once

#include <chrono>
#include <cstddef>
#include <initializer_list>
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
// request of a page on `home` of the given resource types ("websocket",
// "image", ...) but those to `home`'s origin, and those of data: and blob:
// addresses, which the page holds already.
std::string content_rules(const Url& home, std::initializer_list<std::string_view> types);

// Whether `url` is of the same origin as `home`.
bool same_origin(std::string_view url, const Url& home);

// Whether `url` is a blob: address that a page of `home`'s origin made: a
// file the page built, which is saved as any download is.
bool is_own_blob(std::string_view url, const Url& home);

// How often a page may hand addresses to the browser. The user's clicks and
// key presses in the window have a budget of their own, which the page
// cannot spend: each lets one address go that the user asked for, never two
// within a second. The page on its own (a script's navigation, a redirect)
// has one credit, given again by each navigation the user makes, or else at
// most once a minute however often it loads itself, and never uses it
// within a second of another hand-off. The rest are refused and counted, so
// that a burst of them makes a line now and then.
class HandOffBudget {
 public:
  using Clock = std::chrono::steady_clock;
  // A gesture counts for the hand-offs asked within this long of it.
  static constexpr std::chrono::milliseconds kGestureLifetime{1000};
  static constexpr std::chrono::milliseconds kMinimumInterval{1000};
  // How soon loads that the page made itself give its credit again.
  static constexpr std::chrono::milliseconds kPageCreditRefill{60000};
  // A burst of refusals is over once none has come for this long; one that
  // goes on is reported this often.
  static constexpr std::chrono::milliseconds kBurstGap{500};
  static constexpr std::chrono::milliseconds kBurstReportInterval{5000};

  // Who asks for a hand-off.
  enum class Ask {
    User,        // the user, with a gesture in the window: a new window
    Page,        // the page on its own
    UserOrPage,  // the user's when a gesture is fresh, else the page's
  };

  void user_gesture(Clock::time_point now);
  // A page has been loaded: by a navigation the user made, or not.
  void page_loaded(Clock::time_point now, bool by_user);

  // Whether a hand-off may go now. A refusal is counted.
  bool take(Clock::time_point now, Ask ask);

  // The refusals of a burst that is over by `now`, counted once; of one that
  // goes on, those since it was last reported, when asked every kBurstGap,
  // at least every kBurstReportInterval. 0 otherwise, or when there was none.
  size_t take_finished_burst(Clock::time_point now);
  // Whether refusals are counted that take_finished_burst has yet to give.
  bool burst_pending() const { return refused_ != 0; }

 private:
  bool take_for_user(Clock::time_point now);
  bool take_for_page(Clock::time_point now);

  std::optional<Clock::time_point> gesture_;  // not yet used
  std::optional<Clock::time_point> last_user_hand_off_;
  bool page_credit_ = true;
  std::optional<Clock::time_point> last_refill_;
  std::optional<Clock::time_point> last_hand_off_;
  size_t refused_ = 0;
  Clock::time_point first_refusal_{};  // of those not yet reported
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
