// What the parts of macOS's web view share (Objective-C++): the guard of one
// view and the delegates that decide for it. The set-up is in
// web_view_macos.mm, where a page may go in web_navigation_macos.mm, the
// downloads in web_downloads_macos.mm, and printing in web_print_macos.mm.
#pragma once

#import <Cocoa/Cocoa.h>
#import <WebKit/WebKit.h>
#include <wx/weakref.h>
#include <wx/webview.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "toolkit/web/web_policy.h"
#include "toolkit/web_view.h"

namespace drovek::toolkit {

// What the decisions of one view share; main thread only.
struct Guard {
  WebViewGuard options;
  HandOffBudget budget{};
  bool burst_timer = false;  // whether a timer will report the refusals
  // When the page was last loaded again after its content process died,
  // and whether it is gone now, waiting for the user to open the panel.
  std::optional<std::chrono::steady_clock::time_point> reloaded_at{};
  bool page_lost = false;
  // The application's own page, while the view shows it instead of home.
  std::optional<std::string> own_page{};
  // The user's last click or key press in the window, until a print uses it.
  std::optional<std::chrono::steady_clock::time_point> print_gesture{};
};

inline std::string text_of(NSString* text) {
  // Null for a nil text.
  const char* bytes = text.UTF8String;
  return bytes != nullptr ? bytes : "";
}

inline std::string address_of(NSURL* url) {
  return text_of(url.absoluteString);
}

// Whether the answer asks to be saved rather than shown.
bool is_attachment(NSURLResponse* response);

// A download is written under a name of its own beside the place chosen and
// renamed over it once complete: WKDownload writes only where no file is,
// and a file the user agreed to replace stays whole until then.
struct SavePlace {
  std::string chosen;
  std::string partial;
};

// A new window of another origin goes to the browser within the page's
// budget, as a new window needs a click or key press; the rest go on to the
// window's own handler. Bound after it, so that this comes first.
void hand_off_new_windows(wxWebView& view, const std::shared_ptr<Guard>& guard);

// Each click or key press in the view's window lets the user hand one
// address to the browser, and print once; the monitor ends with the view's
// delegate.
id watch_gestures(WKWebView* web_view, const std::shared_ptr<Guard>& guard);

// The page's content process is gone: the page is loaded again, or left
// until the user opens the panel.
void on_content_process_ended(WKWebView* web_view, Guard& guard);

// At exit: the open save panel is cancelled, and with it every download
// still waiting for one, and each that starts from now on.
void stop_asking_where_to_save();

// At exit: no page prints any more.
void stop_printing();

}  // namespace drovek::toolkit

// The downloads of one view, from macOS 11.3 on (WKDownload): each asks
// where to save, as on every desktop.
API_AVAILABLE(macos(11.3))
@interface DrovekDownloads : NSObject <WKDownloadDelegate> {
 @public
  wxWeakRef<wxWebView> view;
  // WebKit holds a download's delegate weakly; this keeps each download, and
  // so its delegate, until it ends.
  NSMutableSet<WKDownload*>* running;
  // Where each running download whose place was chosen writes, and goes.
  std::unordered_map<const void*, drovek::toolkit::SavePlace> places;
}
- (void)watch:(WKDownload*)download;
// At exit: each download under way is cancelled, and what it wrote so far
// removed.
- (void)cancelRunning;
@end

// The view's UI delegate, in front of wxWidgets' own, which prints whenever
// a page asks (WebKit's message for window.print(), which macOS does not
// document): this one lets the page print only what the user has just
// asked for, one print at a time, and hands every other message to
// wxWidgets' delegate.
@interface DrovekUIDelegate : NSObject <WKUIDelegate> {
 @public
  // wxWidgets' delegate: it lives as long as the wxWebView.
  __weak id<WKUIDelegate> toolkit;
  std::shared_ptr<drovek::toolkit::Guard> guard;
}
@end

// The view's navigation delegate, in front of wxWidgets' own: wxWidgets 3.2
// offers no way to decide on a page's answer or to take a download, so this
// one decides those and hands every other message to wxWidgets' delegate
// (its navigation events, the window's title, load errors).
@interface DrovekNavigationDelegate : NSObject <WKNavigationDelegate> {
 @public
  // wxWidgets' delegate: it lives as long as the wxWebView, which takes this
  // one off the view before it goes.
  __weak id<WKNavigationDelegate> toolkit;
  std::shared_ptr<drovek::toolkit::Guard> guard;
  id downloads;  // a DrovekDownloads where macOS has WKDownload, else nil
  id gestures;   // the monitor of the user's clicks and key presses
}
@end
