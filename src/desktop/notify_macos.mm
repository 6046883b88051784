// Desktop notifications on macOS: the user notifications framework from
// 10.14 on, NSUserNotificationCenter before it (10.13) and where the
// framework refuses the application (a build that is not signed is refused).
#import <Foundation/Foundation.h>
#import <UserNotifications/UserNotifications.h>
#import <dispatch/dispatch.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "common/log.h"
#include "toolkit/desktop.h"

// Shows the application's notices while it is in front too (by default
// macOS shows them only while another application is), and hears the
// clicks on those that take an action.
@interface DrovekNotificationDelegate
    : NSObject <UNUserNotificationCenterDelegate, NSUserNotificationCenterDelegate> {
 @public
  std::function<void()> onActivated;  // main thread only
}
- (void)activated:(NSDictionary*)userInfo;
@end

namespace drovek::toolkit {
namespace {

NSString* ns_string(const std::string& text) {
  NSString* string = [NSString stringWithUTF8String:text.c_str()];
  return string != nil ? string : @"";
}

// Marks, in its user info, a notice that takes the action when it is
// clicked.
NSString* const kTakesAction = @"drovek-takes-action";

NSDictionary* user_info_for(const Notification& notification) {
  return notification.action_label.empty() ? @{} : @{kTakesAction : kTakesAction};
}

// Both centres keep their delegate weakly.
DrovekNotificationDelegate* __strong& notification_delegate() {
  static DrovekNotificationDelegate* delegate = nil;
  return delegate;
}

// A notice that cannot be shown is logged once: the reason is the same for
// every notice of the run.
void cannot_show(const std::string& reason) {
  static std::atomic<bool> told{false};
  if (!told.exchange(true)) log_app("无法显示通知: " + reason);
}

#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
// The centre of macOS 10.13, deprecated since 11: looked up by name, so that
// a macOS without it still starts the application.
NSUserNotificationCenter* legacy_centre() {
  Class centre = NSClassFromString(@"NSUserNotificationCenter");
  return centre != nil ? [centre defaultUserNotificationCenter] : nil;
}

// Main thread only. False where the centre is gone.
bool deliver_legacy(NSString* summary, NSString* body, NSDictionary* user_info) {
  NSUserNotificationCenter* centre = legacy_centre();
  if (centre == nil) return false;
  NSUserNotification* note = [[NSClassFromString(@"NSUserNotification") alloc] init];
  note.title = summary;
  note.informativeText = body;
  note.userInfo = user_info;
  [centre deliverNotification:note];
  return true;
}
#pragma clang diagnostic pop

API_AVAILABLE(macos(10.14))
void post_user_notification(NSString* summary, NSString* body, NSDictionary* user_info) {
  UNUserNotificationCenter* center = [UNUserNotificationCenter currentNotificationCenter];
  // The system asks the user once; later requests answer at once. The
  // handlers run on a queue of the framework's: nothing waits here.
  [center requestAuthorizationWithOptions:UNAuthorizationOptionAlert
                        completionHandler:^(BOOL granted, NSError* _Nullable error) {
                          if (!granted) {
                            const std::string reason = error != nil
                                                           ? error.localizedDescription.UTF8String
                                                           : "系统未允许本应用显示通知";
                            dispatch_async(dispatch_get_main_queue(), ^{
                              if (!deliver_legacy(summary, body, user_info)) cannot_show(reason);
                            });
                            return;
                          }
                          UNMutableNotificationContent* content =
                              [[UNMutableNotificationContent alloc] init];
                          content.title = summary;
                          content.body = body;
                          content.userInfo = user_info;
                          UNNotificationRequest* request =
                              [UNNotificationRequest requestWithIdentifier:[NSUUID UUID].UUIDString
                                                                   content:content
                                                                   trigger:nil];
                          [center addNotificationRequest:request
                                   withCompletionHandler:^(NSError* _Nullable failed) {
                                     if (failed != nil) {
                                       cannot_show(failed.localizedDescription.UTF8String);
                                     }
                                   }];
                        }];
}

}  // namespace

void set_up_notifications(std::function<void()> on_activated) {
  @autoreleasepool {
    // Both centres need an application bundle (the framework throws without
    // one): a program started from the build tree shows no notices.
    if (NSBundle.mainBundle.bundleIdentifier == nil) return;
    DrovekNotificationDelegate* delegate = [[DrovekNotificationDelegate alloc] init];
    delegate->onActivated = std::move(on_activated);
    notification_delegate() = delegate;
    if (@available(macOS 10.14, *)) {
      [UNUserNotificationCenter currentNotificationCenter].delegate = delegate;
    }
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
    legacy_centre().delegate = delegate;
#pragma clang diagnostic pop
  }
}

void show_notification(std::string_view, const Notification& notification) {
  @autoreleasepool {
    if (NSBundle.mainBundle.bundleIdentifier == nil) return;
    NSString* summary = ns_string(notification.summary);
    NSString* body = ns_string(notification.body);
    NSDictionary* user_info = user_info_for(notification);
    if (@available(macOS 10.14, *)) {
      post_user_notification(summary, body, user_info);
    } else {
      deliver_legacy(summary, body, user_info);
    }
  }
}

}  // namespace drovek::toolkit

#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
@implementation DrovekNotificationDelegate
// The centres call from threads of their own. A notice without the
// action (a refusal, say) is only read.
- (void)activated:(NSDictionary*)userInfo {
  if ([userInfo objectForKey:drovek::toolkit::kTakesAction] == nil) return;
  dispatch_async(dispatch_get_main_queue(), ^{
    if (self->onActivated) self->onActivated();
  });
}

- (void)userNotificationCenter:(UNUserNotificationCenter*)center
       willPresentNotification:(UNNotification*)notification
         withCompletionHandler:(void (^)(UNNotificationPresentationOptions))completionHandler
    API_AVAILABLE(macos(10.14)) {
  (void)center, (void)notification;
  if (@available(macOS 11.0, *)) {
    completionHandler(UNNotificationPresentationOptionBanner |
                      UNNotificationPresentationOptionList);
  } else {
    completionHandler(UNNotificationPresentationOptionAlert);
  }
}

// A click on the notice itself; closing it is no request.
- (void)userNotificationCenter:(UNUserNotificationCenter*)center
    didReceiveNotificationResponse:(UNNotificationResponse*)response
             withCompletionHandler:(void (^)(void))completionHandler API_AVAILABLE(macos(10.14)) {
  (void)center;
  if ([response.actionIdentifier isEqualToString:UNNotificationDefaultActionIdentifier]) {
    [self activated:response.notification.request.content.userInfo];
  }
  completionHandler();
}

- (BOOL)userNotificationCenter:(NSUserNotificationCenter*)center
     shouldPresentNotification:(NSUserNotification*)notification {
  (void)center, (void)notification;
  return YES;
}

- (void)userNotificationCenter:(NSUserNotificationCenter*)center
       didActivateNotification:(NSUserNotification*)notification {
  (void)center;
  if (notification.activationType == NSUserNotificationActivationTypeContentsClicked) {
    [self activated:notification.userInfo];
  }
}
@end
#pragma clang diagnostic pop
