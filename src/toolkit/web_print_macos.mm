// Printing from the page of macOS's web view: only when the user has just
// clicked or pressed a key in the window, one print at a time, and never
// once the application is ending.
#import <Cocoa/Cocoa.h>
#import <WebKit/WebKit.h>

#include <optional>
#include <utility>

#include "toolkit/web/web_policy.h"
#include "toolkit/web_view_macos.h"

// WebKit's message for a page's window.print(), which wxWidgets' delegate
// answers with a print panel on the view's window.
@interface NSObject (DrovekPrintFrame)
- (void)_webView:(WKWebView*)webView printFrame:(WKFrameInfo*)frame;
@end

namespace drovek::toolkit {
namespace {

bool ending = false;  // main thread only

// Whether the page may print now: the user has just asked, and no print
// panel is open on the window.
bool may_print(Guard& guard, WKWebView* web_view) {
  const auto gesture = std::exchange(guard.print_gesture, std::nullopt);
  return !ending && gesture &&
         HandOffBudget::Clock::now() - *gesture <= HandOffBudget::kGestureLifetime &&
         web_view.window.attachedSheet == nil;
}

}  // namespace

void stop_printing() {
  ending = true;
}

}  // namespace drovek::toolkit

@implementation DrovekUIDelegate
- (BOOL)respondsToSelector:(SEL)selector {
  return [super respondsToSelector:selector] || [toolkit respondsToSelector:selector];
}

- (id)forwardingTargetForSelector:(SEL)selector {
  return [toolkit respondsToSelector:selector] ? toolkit : nil;
}

- (void)_webView:(WKWebView*)webView printFrame:(WKFrameInfo*)frame {
  id<WKUIDelegate> prints = toolkit;
  if (![prints respondsToSelector:@selector(_webView:printFrame:)] ||
      !drovek::toolkit::may_print(*guard, webView)) {
    return;  // nothing is printed
  }
  [(NSObject*)prints _webView:webView printFrame:frame];
}
@end
