// The web view of macOS: WKWebView, reached through wxWidgets' native backend.
#import <WebKit/WebKit.h>
#import <objc/runtime.h>

#include <memory>
#include <string>

#include "common/log.h"
#include "toolkit/web_policy.h"
#include "toolkit/web_view.h"

// Ties a view's guard to its WKWebView.
@interface DrovekWebViewGuard : NSObject {
 @public
  std::shared_ptr<const drovek::toolkit::WebViewGuard> guard;
}
@end

@implementation DrovekWebViewGuard
@end

namespace drovek::toolkit {
namespace {

const char kGuardKey = 0;

std::shared_ptr<const WebViewGuard> guard_of(WKWebView* web_view) {
  DrovekWebViewGuard* box = objc_getAssociatedObject(web_view, &kGuardKey);
  return box != nil ? box->guard : nullptr;
}

bool is_attachment(NSURLResponse* response) {
  if (![response isKindOfClass:[NSHTTPURLResponse class]]) return false;
  NSString* disposition =
      [(NSHTTPURLResponse*)response valueForHTTPHeaderField:@"Content-Disposition"];
  return disposition != nil && [[disposition lowercaseString] hasPrefix:@"attachment"];
}

// A main frame's answer, after every redirect: the origin is decided here, where
// frames are told apart. WKWebView can save downloads only from macOS 11 on, so
// before they reach it they are refused; nothing is written.
bool allow_response(WKWebView* web_view, WKNavigationResponse* response) {
  const std::shared_ptr<const WebViewGuard> guard = guard_of(web_view);
  if (!guard || !response.forMainFrame) return true;
  // Null for a nil address.
  const char* text = response.response.URL.absoluteString.UTF8String;
  const std::string url = text != nullptr ? text : "";
  switch (destination_of(url, guard->home)) {
    case Destination::Browser:
      guard->on_foreign_address(url);
      return false;
    case Destination::Refused:
      log_app(refusal_message(url));
      return false;
    case Destination::Window:
      break;
  }
  if (!response.canShowMIMEType || is_attachment(response.response)) {
    log_app("拒绝下载 " + shown_address(url) + ": 此系统的网页视图不能保存下载的文件");
    return false;
  }
  return true;
}

// wxWidgets' navigation delegate does not decide on answers: the decision is
// added to its class, once.
void decide_responses(WKWebView* web_view) {
  const SEL selector = @selector(webView:decidePolicyForNavigationResponse:decisionHandler:);
  id<WKNavigationDelegate> delegate = web_view.navigationDelegate;
  if (delegate == nil) return;
  if (![delegate respondsToSelector:selector]) {
    IMP decide = imp_implementationWithBlock(^(id, WKWebView* view, WKNavigationResponse* response,
                                               void (^handler)(WKNavigationResponsePolicy)) {
      handler(allow_response(view, response) ? WKNavigationResponsePolicyAllow
                                             : WKNavigationResponsePolicyCancel);
    });
    class_addMethod([delegate class], selector, decide, "v@:@@@?");
  }
  // WebKit reads which methods the delegate has when the delegate is set.
  web_view.navigationDelegate = delegate;
}

}  // namespace

// WKWebView has no acceleration policy to choose.
void prepare_web_views() {}

void guard_web_view(wxWebView& view, WebViewGuard options) {
  auto* web_view = (__bridge WKWebView*)view.GetNativeBackend();
  std::shared_ptr<const WebViewGuard> guard = std::make_shared<WebViewGuard>(std::move(options));
  DrovekWebViewGuard* box = [[DrovekWebViewGuard alloc] init];
  box->guard = guard;
  objc_setAssociatedObject(web_view, &kGuardKey, box, OBJC_ASSOCIATION_RETAIN_NONATOMIC);
  decide_responses(web_view);

  // Navigations of every frame: only the scheme is decided here.
  view.Bind(wxEVT_WEBVIEW_NAVIGATING, [guard](wxWebViewEvent& event) {
    const std::string url = event.GetURL().utf8_string();
    if (destination_of(url, guard->home) != Destination::Refused) return;
    log_app(refusal_message(url));
    event.Veto();
  });
}

}  // namespace drovek::toolkit
