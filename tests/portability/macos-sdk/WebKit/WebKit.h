// Stand-in: the part of WebKit's WKWebView interface that the application
// uses, declared from Apple's documentation with the availability it gives.
#pragma once

#include <AppKit/AppKit.h>
#include <Foundation/Foundation.h>

#pragma clang assume_nonnull begin

// Types the calls between the application and a web view. A navigation is put to the delegate
// first as an action and then, once an answer has arrived, as a response; each time the delegate
// replies through decisionHandler. A reply of Download turns the navigation into a WKDownload,
// handed over in a didBecomeDownload method, and from there the download's own delegate takes
// charge. Content rules follow a separate path: the store compiles them asynchronously, and the
// resulting list is added to the configuration's user content controller.
@class WKDownload, WKNavigation, WKWebView;

API_AVAILABLE(macos(10.10))
@interface WKFrameInfo : NSObject
@property(readonly, getter=isMainFrame) BOOL mainFrame;
@end

enum WKNavigationType : NSInteger {
  // Counting starts at 0, so a zeroed value reads as a clicked link; only Other is negative.
  WKNavigationTypeLinkActivated,
  WKNavigationTypeFormSubmitted,
  WKNavigationTypeBackForward,
  WKNavigationTypeReload,
  WKNavigationTypeFormResubmitted,
  WKNavigationTypeOther = -1,
} API_AVAILABLE(macos(10.10));

// The decision handler must be called exactly once with one of these, now or later; WebKit raises
// an exception if it is released uncalled.
enum WKNavigationActionPolicy : NSInteger {
  WKNavigationActionPolicyCancel,
  WKNavigationActionPolicyAllow,
  // Exists from 11.3 only; on older systems a download has to be handled some other way, after a
  // Cancel.
  WKNavigationActionPolicyDownload API_AVAILABLE(macos(11.3)),
} API_AVAILABLE(macos(10.10));

// Has the same numbers as the action policy, Cancel 0, Allow 1 and Download 2, but is a separate
// type, so the two cannot be swapped by mistake.
enum WKNavigationResponsePolicy : NSInteger {
  WKNavigationResponsePolicyCancel,
  WKNavigationResponsePolicyAllow,
  WKNavigationResponsePolicyDownload API_AVAILABLE(macos(11.3)),
} API_AVAILABLE(macos(10.10));

// The target frame is nil when the navigation would open a new window. Asking nil for isMainFrame
// gives NO, so test for nil before treating that as a subframe.
API_AVAILABLE(macos(10.10))
@interface WKNavigationAction : NSObject
@property(nullable, readonly, copy) WKFrameInfo* targetFrame;
@property(readonly) WKNavigationType navigationType;
@property(readonly, copy) NSURLRequest* request;
@property(readonly) BOOL shouldPerformDownload API_AVAILABLE(macos(11.3));
@end

API_AVAILABLE(macos(10.10))
@interface WKNavigationResponse : NSObject
@property(readonly, getter=isForMainFrame) BOOL forMainFrame;
// Typed as the base class: check for NSHTTPURLResponse before reading headers, since other schemes
// need not give one.
@property(readonly, copy) NSURLResponse* response;
@property(readonly) BOOL canShowMIMEType;
@end

API_AVAILABLE(macos(10.10))
@interface WKNavigation : NSObject
@end

API_AVAILABLE(macos(10.10))
@protocol WKNavigationDelegate <NSObject>
@optional
- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)navigationAction
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler;
- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationResponse:(WKNavigationResponse*)navigationResponse
                      decisionHandler:(void (^)(WKNavigationResponsePolicy))decisionHandler;
- (void)webViewWebContentProcessDidTerminate:(WKWebView*)webView API_AVAILABLE(macos(10.11));
- (void)webView:(WKWebView*)webView
    didFailProvisionalNavigation:(null_unspecified WKNavigation*)navigation
                       withError:(NSError*)error;
- (void)webView:(WKWebView*)webView
    didFailNavigation:(null_unspecified WKNavigation*)navigation
            withError:(NSError*)error;
- (void)webView:(WKWebView*)webView
     navigationAction:(WKNavigationAction*)navigationAction
    didBecomeDownload:(WKDownload*)download API_AVAILABLE(macos(11.3));
- (void)webView:(WKWebView*)webView
    navigationResponse:(WKNavigationResponse*)navigationResponse
     didBecomeDownload:(WKDownload*)download API_AVAILABLE(macos(11.3));
@end

API_AVAILABLE(macos(10.10))
@protocol WKUIDelegate <NSObject>
@end

API_AVAILABLE(macos(10.13))
@interface WKContentRuleList : NSObject
@end

API_AVAILABLE(macos(10.13))
@interface WKContentRuleListStore : NSObject
+ (instancetype)defaultStore;
- (void)compileContentRuleListForIdentifier:(NSString*)identifier
                     encodedContentRuleList:(NSString*)encodedContentRuleList
                          completionHandler:(void (^)(WKContentRuleList* _Nullable list,
                                                      NSError* _Nullable error))completionHandler;
@end

API_AVAILABLE(macos(10.10))
@interface WKUserContentController : NSObject
- (void)addContentRuleList:(WKContentRuleList*)contentRuleList API_AVAILABLE(macos(10.13));
- (void)removeAllContentRuleLists API_AVAILABLE(macos(10.13));
@end

API_AVAILABLE(macos(10.10))
@interface WKWebViewConfiguration : NSObject
@property(strong) WKUserContentController* userContentController;
@end

API_AVAILABLE(macos(10.10))
@interface WKWebView : NSView
@property(nullable, weak) id<WKNavigationDelegate> navigationDelegate;
@property(nullable, weak) id<WKUIDelegate> UIDelegate;
// A copy, so setting a property on the returned object does not reconfigure the live view.
@property(readonly, copy) WKWebViewConfiguration* configuration;
- (nullable WKNavigation*)loadRequest:(NSURLRequest*)request;
- (nullable WKNavigation*)loadHTMLString:(NSString*)string baseURL:(nullable NSURL*)baseURL;
@end

API_AVAILABLE(macos(11.3))
@protocol WKDownloadDelegate <NSObject>
@required
- (void)download:(WKDownload*)download
    decideDestinationUsingResponse:(NSURLResponse*)response
                 suggestedFilename:(NSString*)suggestedFilename
                 completionHandler:(void (^)(NSURL* _Nullable destination))completionHandler;
@optional
- (void)downloadDidFinish:(WKDownload*)download;
- (void)download:(WKDownload*)download
    didFailWithError:(NSError*)error
          resumeData:(nullable NSData*)resumeData;
@end

API_AVAILABLE(macos(11.3))
@interface WKDownload : NSObject
@property(nullable, readonly) NSURLRequest* originalRequest;
// Set this as soon as the download is handed over, or there is nobody to choose a destination.
// Being weak, it also needs another owner for as long as the download lasts.
@property(nullable, weak) id<WKDownloadDelegate> delegate;
- (void)cancel:(void (^_Nullable)(NSData* _Nullable resumeData))completionHandler;
@end

#pragma clang assume_nonnull end
