// The web view of macOS: WKWebView, reached through wxWidgets' native backend.
#import <Cocoa/Cocoa.h>
#import <WebKit/WebKit.h>
#import <dispatch/dispatch.h>
#import <objc/runtime.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/filedlg.h>
#include <wx/weakref.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "common/log.h"
#include "common/result.h"
#include "toolkit/web/one_at_a_time.h"
#include "toolkit/web/web_policy.h"
#include "toolkit/web_view.h"

namespace drovek::toolkit {
namespace {

std::string text_of(NSString* text) {
  // Null for a nil text.
  const char* bytes = text.UTF8String;
  return bytes != nullptr ? bytes : "";
}

std::string address_of(NSURL* url) {
  return text_of(url.absoluteString);
}

bool is_attachment(NSURLResponse* response) {
  if (![response isKindOfClass:[NSHTTPURLResponse class]]) return false;
  NSString* disposition =
      [(NSHTTPURLResponse*)response valueForHTTPHeaderField:@"Content-Disposition"];
  return disposition != nil && [[disposition lowercaseString] hasPrefix:@"attachment"];
}

// What the decisions of one view share; main thread only.
struct Guard {
  WebViewGuard options;
  HandOffBudget budget;
  bool burst_timer = false;  // whether a timer will report the refusals
};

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
void hand_off(const std::shared_ptr<Guard>& guard, const std::string& url, bool needs_gesture) {
  if (guard->budget.take(HandOffBudget::Clock::now(), needs_gesture)) {
    guard->options.on_foreign_address(url);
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
    hand_off(guard, url, true);  // a new window
  } else if (action.targetFrame.isMainFrame) {
    hand_off(guard, url, false);
  } else {
    log_app(frame_refusal_message(url));
  }
  return false;
}

// Each click or key press in the view's window lets the page hand one
// address to the browser; the monitor ends with the view's delegate.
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
                                       locked->budget.user_gesture(HandOffBudget::Clock::now());
                                     }
                                     return event;
                                   }];
}

// A download waiting for the user to pick where it goes: `answer` is
// WebKit's, called once with the place or nil, which cancels it.
struct SaveRequest {
  wxWeakRef<wxWebView> view;
  std::string url;
  std::string name;  // already a plain file name
  void (^answer)(NSURL* destination);
};

bool is_directory(const char* path) {
  struct stat info;
  return path != nullptr && ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// The user's Downloads folder where there is one, else the home folder.
wxString download_folder() {
  NSURL* downloads = [[NSFileManager defaultManager] URLsForDirectory:NSDownloadsDirectory
                                                            inDomains:NSUserDomainMask]
                         .firstObject;
  const char* path = downloads.fileSystemRepresentation;
  return wxString(is_directory(path) ? path : NSHomeDirectory().fileSystemRepresentation,
                  *wxConvFileName);
}

// Set at exit: no dialog is shown any more, and each download still
// waiting for one is cancelled.
bool stopped_asking = false;

// Asks where to save; nil when the user cancels, the view is gone or the
// application is ending, so that nothing is written without the user's
// choice.
NSURL* chosen_destination(const SaveRequest& request) {
  if (!request.view || stopped_asking) return nil;
  wxFileDialog dialog(wxGetTopLevelParent(request.view), wxString::FromUTF8("保存下载的文件"),
                      download_folder(), wxString::FromUTF8(request.name),
                      wxFileSelectorDefaultWildcardStr, wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (dialog.ShowModal() != wxID_OK) return nil;
  const auto path = dialog.GetPath().fn_str();
  return [NSURL fileURLWithFileSystemRepresentation:path.data() isDirectory:NO relativeToURL:nil];
}

// A download is written under a name of its own beside the place chosen and
// renamed over it once complete: WKDownload writes only where no file is,
// and a file the user agreed to replace stays whole until then.
struct SavePlace {
  std::string chosen;
  std::string partial;
};

// The place for the download's bytes, reserved beside `chosen`: nothing when
// none can be made there (logged).
std::optional<SavePlace> reserve_save_place(const std::string& url, const std::string& chosen) {
  const std::string::size_type slash = chosen.rfind('/');
  std::string partial = (slash == std::string::npos ? std::string() : chosen.substr(0, slash + 1)) +
                        ".drovek-download-XXXXXX";
  const int fd = ::mkstemp(partial.data());
  if (fd < 0) {
    log_app("下载 " + shown_address(url) + " 失败: " + OsError::last().text());
    return std::nullopt;
  }
  ::close(fd);
  // Reserved by its unique name; WKDownload makes the file itself.
  ::unlink(partial.c_str());
  return SavePlace{chosen, std::move(partial)};
}

// One save dialog at a time: the downloads that start meanwhile wait for it.
OneAtATime<SaveRequest>& waiting_saves() {
  static OneAtATime<SaveRequest> saves(
      [](SaveRequest& request) { request.answer(chosen_destination(request)); });
  return saves;
}

// Asked after WebKit's call has returned, so that no dialog's loop runs
// inside it; the download waits until then.
void ask_where_to_save(SaveRequest request) {
  if (waiting_saves().add(std::move(request))) {
    wxTheApp->CallAfter([] { waiting_saves().answer_waiting(); });
  }
}

}  // namespace
}  // namespace drovek::toolkit

using drovek::toolkit::SaveRequest;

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
@end

@implementation DrovekDownloads
- (void)watch:(WKDownload*)download {
  if (running == nil) running = [NSMutableSet set];
  [running addObject:download];
  download.delegate = self;
}

- (void)download:(WKDownload*)download
    decideDestinationUsingResponse:(NSURLResponse*)response
                 suggestedFilename:(NSString*)suggestedFilename
                 completionHandler:(void (^)(NSURL* destination))completionHandler {
  (void)response;
  const std::string url = drovek::toolkit::address_of(download.originalRequest.URL);
  __weak DrovekDownloads* weak_self = self;
  drovek::toolkit::ask_where_to_save(SaveRequest{
      view, url, drovek::toolkit::plain_file_name(drovek::toolkit::text_of(suggestedFilename)),
      ^(NSURL* chosen) {
        DrovekDownloads* downloads = weak_self;
        std::optional<drovek::toolkit::SavePlace> place;
        if (chosen != nil && downloads != nil) {
    place = drovek::toolkit::reserve_save_place(url, chosen.fileSystemRepresentation);
        }
        if (!place) {
    completionHandler(nil);
    return;
        }
        NSURL* partial = [NSURL fileURLWithFileSystemRepresentation:place->partial.c_str()
                                                        isDirectory:NO
                                                      relativeToURL:nil];
        downloads->places[(__bridge const void*)download] = std::move(*place);
        completionHandler(partial);
}
});
}

- (void)downloadDidFinish:(WKDownload*)download {
  const auto found = places.find((__bridge const void*)download);
  if (found != places.end()) {
    const drovek::toolkit::SavePlace place = std::move(found->second);
    places.erase(found);
    if (::rename(place.partial.c_str(), place.chosen.c_str()) != 0) {
      drovek::log_app("下载 " +
                      drovek::toolkit::shown_address(
                          drovek::toolkit::address_of(download.originalRequest.URL)) +
                      " 失败: " + drovek::OsError::last().text());
      ::unlink(place.partial.c_str());
    }
  }
  [running removeObject:download];
}

- (void)download:(WKDownload*)download
    didFailWithError:(NSError*)error
          resumeData:(NSData*)resumeData {
  (void)resumeData;
  // What was written so far goes; the place chosen is as it was.
  const auto found = places.find((__bridge const void*)download);
  if (found != places.end()) {
    ::unlink(found->second.partial.c_str());
    places.erase(found);
  }
  [running removeObject:download];
  // Cancelled: the user chose no place.
  if ([error.domain isEqualToString:NSURLErrorDomain] && error.code == NSURLErrorCancelled) return;
  drovek::log_app(
      "下载 " +
      drovek::toolkit::shown_address(drovek::toolkit::address_of(download.originalRequest.URL)) +
      " 失败: " + drovek::toolkit::text_of(error.localizedDescription));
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
  // When the page was last loaded again after its content process died (0:
  // never), and whether it is gone now, waiting for the user to open the panel.
  NSTimeInterval reloadedAt;
  bool pageLost;
}
- (void)loadHomeAgain:(WKWebView*)webView;
@end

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
// sends without asking): a page of another origin is not shown. An answer the view cannot show, or
// one that asks to be saved, is a download: saved where the user picks from macOS 11.3 on, refused
// before, when WKWebView cannot save downloads.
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
      drovek::toolkit::hand_off(guard, url, false);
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

// The page's process is gone, and with it what the window showed: the page
// is loaded again at once, through the same decisions as any load. A process
// that dies again within 10 s of that is left dead, so that a page that
// kills its process every time does not spin.
- (void)webViewWebContentProcessDidTerminate:(WKWebView*)webView {
  constexpr NSTimeInterval kCrashLoopWindow = 10;
  if (reloadedAt > 0 && [NSDate timeIntervalSinceReferenceDate] - reloadedAt < kCrashLoopWindow) {
    drovek::log_app("网页内容进程在重新加载后 10 秒内再次退出(崩溃),下次打开面板时再加载");
    pageLost = true;
    return;
  }
  drovek::log_app("网页内容进程已退出(崩溃),重新加载面板");
  [self loadHomeAgain:webView];
}

- (void)loadHomeAgain:(WKWebView*)webView {
  pageLost = false;
  reloadedAt = [NSDate timeIntervalSinceReferenceDate];
  NSURL* home =
      [NSURL URLWithString:[NSString stringWithUTF8String:guard->options.home.text().c_str()]];
  if (home != nil) [webView loadRequest:[NSURLRequest requestWithURL:home]];
}

- (void)webView:(WKWebView*)webView
     navigationAction:(WKNavigationAction*)action
    didBecomeDownload:(WKDownload*)download API_AVAILABLE(macos(11.3)) {
  (void)webView;
  (void)action;
  [(DrovekDownloads*)downloads watch:download];
}

- (void)webView:(WKWebView*)webView
    navigationResponse:(WKNavigationResponse*)response
     didBecomeDownload:(WKDownload*)download API_AVAILABLE(macos(11.3)) {
  (void)webView;
  (void)response;
  [(DrovekDownloads*)downloads watch:download];
}
@end

namespace drovek::toolkit {
namespace {

// The web view keeps the delegate in front of wxWidgets' alive: WebKit holds
// its navigation delegate weakly.
const char kNavigationDelegateKey = 0;

}  // namespace

// WKWebView has no acceleration policy to choose.
void prepare_web_views() {}

// WKWebView decides every frame's navigation in this process.
void prepare_web_view_for(const Url&) {}

void guard_web_view(wxWebView& view, WebViewGuard options) {
  auto* web_view = (__bridge WKWebView*)view.GetNativeBackend();
  auto guard = std::make_shared<Guard>();
  guard->options = std::move(options);

  DrovekNavigationDelegate* delegate = [[DrovekNavigationDelegate alloc] init];
  delegate->toolkit = web_view.navigationDelegate;
  delegate->guard = guard;
  delegate->gestures = watch_gestures(web_view, guard);
  if (@available(macOS 11.3, *)) {
    DrovekDownloads* downloads = [[DrovekDownloads alloc] init];
    downloads->view = &view;
    delegate->downloads = downloads;
  }
  objc_setAssociatedObject(web_view, &kNavigationDelegateKey, delegate,
                           OBJC_ASSOCIATION_RETAIN_NONATOMIC);
  // Set after wxWidgets' own: WebKit reads which methods a delegate has when
  // it is set, and the answers include those of wxWidgets' delegate.
  web_view.navigationDelegate = delegate;

  // A page loaded may hand one address to the browser without a gesture.
  view.Bind(wxEVT_WEBVIEW_NAVIGATED, [guard](wxWebViewEvent& event) {
    event.Skip();
    guard->budget.page_loaded();
  });
}

// WKWebView's default data store keeps cookies with an expiry, and local
// storage, across starts by itself.
void settle_web_data_dirs() {}

void keep_web_data() {}

bool reload_lost_page(wxWebView& view) {
  auto* web_view = (__bridge WKWebView*)view.GetNativeBackend();
  DrovekNavigationDelegate* delegate = objc_getAssociatedObject(web_view, &kNavigationDelegateKey);
  if (delegate == nil || !delegate->pageLost) return false;
  [delegate loadHomeAgain:web_view];
  return true;
}

void stop_asking_where_to_save() {
  stopped_asking = true;
  // The open save panel runs a modal session inside the main loop; it ends
  // as if cancelled, and those waiting after it are answered nil.
  if (NSApp.modalWindow != nil) [NSApp abortModal];
}

}  // namespace drovek::toolkit
