// Where a page of macOS's web view may go: each navigation, answer and new
// window, and the hand-off of other origins to the browser.
#import <Cocoa/Cocoa.h>
#import <WebKit/WebKit.h>
#import <dispatch/dispatch.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "common/log.h"
#include "toolkit/web/url.h"
#include "toolkit/web/web_policy.h"
#include "toolkit/web_view_macos.h"

namespace drovek::toolkit {
namespace {

void report_burst_later(std::shared_ptr<Guard> guard) {
  const auto gap = std::chrono::duration_cast<std::chrono::nanoseconds>(HandOffBudget::kBurstGap);
  dispatch_after(
      dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(gap.count())),
      dispatch_get_main_queue(), ^{
        if (const size_t refused = guard->budget.take_finished_burst(HandOffBudget::Clock::now())) {
          log_app(ignored_hand_offs_message(refused));
        }
        if (guard->budget.burst_pending()) {
          report_burst_later(guard);
        } else {
          guard->burst_timer = false;
        }
      });
}

// Hands an address of another origin to the browser, within the page's
// budget; what goes beyond it is counted and reported once its burst is over.
void hand_off(const std::shared_ptr<Guard>& guard, const std::string& url, HandOffBudget::Ask ask) {
  if (guard->budget.take(HandOffBudget::Clock::now(), ask)) {
    guard->options.on_foreign_address(address_without_query(url));
    return;
  }
  if (guard->burst_timer) return;
  guard->burst_timer = true;
  report_burst_later(guard);
}

// A navigation of any frame, or of a new window, before anything is
// requested: WKWebView tells which it is. Other schemes are refused, forms
// go to the dashboard only, frames keep to its origin, and the page and new
// windows hand other origins to the browser.
bool allow_action(const std::shared_ptr<Guard>& guard, WKNavigationAction* action) {
  const std::string url = address_of(action.request.URL);
  switch (destination_of(url, guard->options.home)) {
    case Destination::Window:
      return true;
    case Destination::Refused:
      log_app(refusal_message(url));
      return false;
    case Destination::Browser:
      break;
  }
  if (action.navigationType == WKNavigationTypeFormSubmitted ||
      action.navigationType == WKNavigationTypeFormResubmitted) {
    log_app(form_refusal_message(url));
  } else if (action.targetFrame == nil) {
    hand_off(guard, url, HandOffBudget::Ask::User);  // a new window
  } else if (action.targetFrame.isMainFrame) {
    hand_off(guard, url, HandOffBudget::Ask::UserOrPage);
  } else {
    log_app(frame_refusal_message(url));
  }
  return false;
}

}  // namespace

void hand_off_new_windows(wxWebView& view, const std::shared_ptr<Guard>& guard) {
  // wxWidgets' delegate turns WKWebView's request for a new window (a
  // script's window.open, which no navigation decision sees) into this
  // event; a link's new window is decided above already.
  view.Bind(wxEVT_WEBVIEW_NEWWINDOW, [guard](wxWebViewEvent& event) {
    const std::string url = event.GetURL().utf8_string();
    if (destination_of(url, guard->options.home) == Destination::Browser) {
      hand_off(guard, url, HandOffBudget::Ask::User);
    } else {
      event.Skip();
    }
  });
}

id watch_gestures(WKWebView* web_view, const std::shared_ptr<Guard>& guard) {
  __weak WKWebView* weak_view = web_view;
  std::weak_ptr<Guard> weak_guard = guard;
  const NSEventMask gestures = NSEventMaskLeftMouseDown | NSEventMaskRightMouseDown |
                               NSEventMaskOtherMouseDown | NSEventMaskKeyDown;
  return [NSEvent
      addLocalMonitorForEventsMatchingMask:gestures
                                   handler:^NSEvent*(NSEvent* event) {
                                     WKWebView* view = weak_view;
                                     const std::shared_ptr<Guard> locked = weak_guard.lock();
                                     if (view != nil && locked && event.window == view.window) {
                                       const auto now = HandOffBudget::Clock::now();
                                       locked->budget.user_gesture(now);
                                       locked->print_gesture = now;
                                     }
                                     return event;
                                   }];
}

}  // namespace drovek::toolkit

@implementation DrovekNavigationDelegate
- (void)dealloc {
  if (gestures != nil) [NSEvent removeMonitor:gestures];
}

- (BOOL)respondsToSelector:(SEL)selector {
  return [super respondsToSelector:selector] || [toolkit respondsToSelector:selector];
}

- (id)forwardingTargetForSelector:(SEL)selector {
  return [toolkit respondsToSelector:selector] ? toolkit : nil;
}

// The window's decision first, before anything is requested, then
// wxWidgets' (its navigation event); a link that asks to be downloaded
// (<a download>) then becomes a download when it stays within the window's
// origin.
- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)action
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler {
  id<WKNavigationDelegate> decides = toolkit;
  if (decides == nil || !drovek::toolkit::allow_action(guard, action)) {
    decisionHandler(WKNavigationActionPolicyCancel);
    return;
  }
  const std::shared_ptr<const drovek::toolkit::Guard> window = guard;
  const bool saving = downloads != nil;
  [decides webView:webView
      decidePolicyForNavigationAction:action
                      decisionHandler:^(WKNavigationActionPolicy policy) {
                        if (@available(macOS 11.3, *)) {
                          if (saving && policy == WKNavigationActionPolicyAllow &&
                              action.shouldPerformDownload &&
                              drovek::toolkit::destination_of(
                                  drovek::toolkit::address_of(action.request.URL),
                                  window->options.home) == drovek::toolkit::Destination::Window) {
                            policy = WKNavigationActionPolicyDownload;
                          }
                        }
                        decisionHandler(policy);
                      }];
}

// A main frame's answer, after every redirect (whose requests WKWebView
// sends without asking): a page of another origin is not shown. An answer
// the view cannot show, or one that asks to be saved, is a download: saved
// where the user picks from macOS 11.3 on, refused before, when WKWebView
// cannot save downloads.
- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationResponse:(WKNavigationResponse*)response
                      decisionHandler:(void (^)(WKNavigationResponsePolicy))decisionHandler {
  (void)webView;
  using drovek::toolkit::Destination;
  if (!response.forMainFrame) {
    decisionHandler(WKNavigationResponsePolicyAllow);
    return;
  }
  const std::string url = drovek::toolkit::address_of(response.response.URL);
  switch (drovek::toolkit::destination_of(url, guard->options.home)) {
    case Destination::Browser:
      drovek::toolkit::hand_off(guard, url, drovek::toolkit::HandOffBudget::Ask::UserOrPage);
      decisionHandler(WKNavigationResponsePolicyCancel);
      return;
    case Destination::Refused:
      drovek::log_app(drovek::toolkit::refusal_message(url));
      decisionHandler(WKNavigationResponsePolicyCancel);
      return;
    case Destination::Window:
      break;
  }
  if (response.canShowMIMEType && !drovek::toolkit::is_attachment(response.response)) {
    decisionHandler(WKNavigationResponsePolicyAllow);
    return;
  }
  if (@available(macOS 11.3, *)) {
    decisionHandler(WKNavigationResponsePolicyDownload);
    return;
  }
  drovek::log_app("拒绝下载 " + drovek::toolkit::shown_address(url) +
                  ": 此系统的网页视图不能保存下载的文件");
  decisionHandler(WKNavigationResponsePolicyCancel);
}

// A page of home's own that got no answer is told, for the window to say so
// its own way; wxWidgets hears of every failure as before.
- (void)tellFailure:(NSError*)error {
  if (![error.domain isEqualToString:NSURLErrorDomain] || error.code == NSURLErrorCancelled) return;
  NSURL* url = [error.userInfo objectForKey:NSURLErrorFailingURLErrorKey];
  if (url != nil &&
      drovek::toolkit::same_origin(drovek::toolkit::address_of(url), guard->options.home) &&
      guard->options.on_no_answer) {
    guard->options.on_no_answer(drovek::toolkit::text_of(error.localizedDescription));
  }
}

- (void)webView:(WKWebView*)webView
    didFailProvisionalNavigation:(WKNavigation*)navigation
                       withError:(NSError*)error {
  [self tellFailure:error];
  id<WKNavigationDelegate> told = toolkit;
  if ([told respondsToSelector:_cmd]) {
    [told webView:webView didFailProvisionalNavigation:navigation withError:error];
  }
}

- (void)webView:(WKWebView*)webView
    didFailNavigation:(WKNavigation*)navigation
            withError:(NSError*)error {
  [self tellFailure:error];
  id<WKNavigationDelegate> told = toolkit;
  if ([told respondsToSelector:_cmd]) {
    [told webView:webView didFailNavigation:navigation withError:error];
  }
}

- (void)webViewWebContentProcessDidTerminate:(WKWebView*)webView {
  drovek::toolkit::on_content_process_ended(webView, *guard);
}

// Both ways a navigation becomes a download lead to the view's downloads.
- (void)webView:(WKWebView*)webView
     navigationAction:(WKNavigationAction*)action
    didBecomeDownload:(WKDownload*)download API_AVAILABLE(macos(11.3)) {
  (void)webView, (void)action;
  [(DrovekDownloads*)downloads watch:download];
}

- (void)webView:(WKWebView*)webView
    navigationResponse:(WKNavigationResponse*)response
     didBecomeDownload:(WKDownload*)download API_AVAILABLE(macos(11.3)) {
  (void)webView, (void)response;
  [(DrovekDownloads*)downloads watch:download];
}
@end
