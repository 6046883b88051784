// The web view of macOS: WKWebView, reached through wxWidgets' native
// backend. Here the view is set up (its delegates, where it keeps its data)
// and brought back when its content process dies.
#import <Cocoa/Cocoa.h>
#import <WebKit/WebKit.h>
#import <objc/runtime.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/log.h"
#include "toolkit/web/web_policy.h"
#include "toolkit/web_view.h"
#include "toolkit/web_view_macos.h"

namespace drovek::toolkit {
namespace {

// The web view keeps the delegates in front of wxWidgets' alive: WebKit
// holds its delegates weakly.
const char kNavigationDelegateKey = 0;
const char kUIDelegateKey = 0;

// The page's process is gone, and with it what the window showed: the page
// is loaded again at once, through the same decisions as any load. A process
// that dies again within 10 s of that is left dead, so that a page that
// kills its process every time does not spin.
constexpr std::chrono::seconds kCrashLoopWindow{10};

void load_home_url(WKWebView* web_view, const Guard& guard) {
  NSURL* home =
      [NSURL URLWithString:[NSString stringWithUTF8String:guard.options.home.text().c_str()]];
  if (home != nil) [web_view loadRequest:[NSURLRequest requestWithURL:home]];
}

// No base address: the page is a document of no origin.
void load_own_page(WKWebView* web_view, const Guard& guard) {
  NSString* html = [NSString stringWithUTF8String:guard.own_page->c_str()];
  if (html != nil) [web_view loadHTMLString:html baseURL:nil];
}

void load_home_again(WKWebView* web_view, Guard& guard) {
  guard.page_lost = false;
  guard.reloaded_at = std::chrono::steady_clock::now();
  if (guard.own_page) {
    load_own_page(web_view, guard);
  } else {
    load_home_url(web_view, guard);
  }
}

Guard* guard_of(WKWebView* web_view) {
  DrovekNavigationDelegate* delegate = objc_getAssociatedObject(web_view, &kNavigationDelegateKey);
  return delegate != nil ? delegate->guard.get() : nullptr;
}

// WKWebView asks the navigation delegate about every page and frame, but
// loads a page's resources (images, style sheets, scripts' requests,
// WebSockets) without asking; a content rule list of WebKit's own keeps
// them to the dashboard's origin. It is compiled off the main thread and
// holds from the moment it is in place: a few milliseconds, while the
// dashboard's first answer is on its way.
void keep_requests_home(WKWebView* web_view, const Url& home) {
  const std::string rules = content_rules(
      home, {"image", "style-sheet", "script", "font", "raw", "svg-document", "media"});
  __weak WKWebView* weak_view = web_view;
  [WKContentRuleListStore.defaultStore
      compileContentRuleListForIdentifier:@"drovek-requests"
                   encodedContentRuleList:[NSString stringWithUTF8String:rules.c_str()]
                        completionHandler:^(WKContentRuleList* list, NSError* error) {
                          if (list == nil) {
                            log_app("无法限制网页的请求: " + text_of(error.localizedDescription));
                            return;
                          }
                          WKWebView* view = weak_view;
                          [view.configuration.userContentController addContentRuleList:list];
                        }];
}

}  // namespace

void on_content_process_ended(WKWebView* web_view, Guard& guard) {
  if (guard.reloaded_at &&
      std::chrono::steady_clock::now() - *guard.reloaded_at < kCrashLoopWindow) {
    log_app("网页内容进程在重新加载后 10 秒内再次退出(崩溃),下次打开面板时再加载");
    guard.page_lost = true;
    return;
  }
  log_app("网页内容进程已退出(崩溃),重新加载面板");
  load_home_again(web_view, guard);
}

// WKWebView has no acceleration policy to choose.
void prepare_web_views() {}

// WKWebView decides every frame's navigation in this process.
void prepare_web_view_for(const Url&) {}

void guard_web_view(wxWebView& view, WebViewGuard options) {
  auto* web_view = (__bridge WKWebView*)view.GetNativeBackend();
  // Aggregate initialisation: the home address has no empty state.
  auto guard = std::make_shared<Guard>(Guard{.options = std::move(options)});

  DrovekNavigationDelegate* delegate = [[DrovekNavigationDelegate alloc] init];
  delegate->toolkit = web_view.navigationDelegate;
  delegate->guard = guard;
  delegate->gestures = watch_gestures(web_view, guard);
  hand_off_new_windows(view, guard);
  if (@available(macOS 11.3, *)) {
    DrovekDownloads* downloads = [[DrovekDownloads alloc] init];
    downloads->view = &view;
    delegate->downloads = downloads;
  }
  objc_setAssociatedObject(web_view, &kNavigationDelegateKey, delegate,
                           OBJC_ASSOCIATION_RETAIN_NONATOMIC);
  DrovekUIDelegate* ui = [[DrovekUIDelegate alloc] init];
  ui->toolkit = web_view.UIDelegate;
  ui->guard = guard;
  objc_setAssociatedObject(web_view, &kUIDelegateKey, ui, OBJC_ASSOCIATION_RETAIN_NONATOMIC);
  // Set after wxWidgets' own: WebKit reads which methods a delegate has when
  // it is set, and the answers include those of wxWidgets' delegate.
  web_view.navigationDelegate = delegate;
  web_view.UIDelegate = ui;

  keep_requests_home(web_view, guard->options.home);

  // A page loaded may hand one address to the browser without a gesture.
  // WKWebView does not say which loads the user made: each counts as one.
  view.Bind(wxEVT_WEBVIEW_NAVIGATED, [guard](wxWebViewEvent& event) {
    event.Skip();
    guard->budget.page_loaded(HandOffBudget::Clock::now(), true);
  });
}

// WKWebView's default data store keeps cookies with an expiry, and local
// storage, across starts by itself.
void settle_web_data_dirs() {}

void keep_web_data() {}

void load_home(wxWebView& view, const Url& home) {
  auto* web_view = (__bridge WKWebView*)view.GetNativeBackend();
  Guard* guard = guard_of(web_view);
  if (guard == nullptr) return;
  if (guard->options.home.text() != home.text()) {
    // The requests of the new home, and those alone, from now on.
    [web_view.configuration.userContentController removeAllContentRuleLists];
    keep_requests_home(web_view, home);
  }
  guard->options.home = home;
  guard->own_page.reset();
  load_home_url(web_view, *guard);
}

void show_own_page(wxWebView& view, const std::string& html) {
  auto* web_view = (__bridge WKWebView*)view.GetNativeBackend();
  Guard* guard = guard_of(web_view);
  if (guard == nullptr) return;
  guard->own_page = html;
  load_own_page(web_view, *guard);
}

void close_web_dialogs() {
  stop_printing();
  stop_asking_where_to_save();
}

bool reload_lost_page(wxWebView& view) {
  auto* web_view = (__bridge WKWebView*)view.GetNativeBackend();
  Guard* guard = guard_of(web_view);
  if (guard == nullptr || !guard->page_lost) return false;
  load_home_again(web_view, *guard);
  return true;
}

}  // namespace drovek::toolkit
