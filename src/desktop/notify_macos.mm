// Desktop notifications on macOS: the user notifications framework from
// 10.14 on, NSUserNotificationCenter before it (10.13).
#import <Foundation/Foundation.h>
#import <UserNotifications/UserNotifications.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "common/log.h"
#include "toolkit/desktop.h"

namespace drovek::toolkit {
namespace {

// Marks, in its user info, a notification that takes the action when it is
// clicked.
NSString* const kTakesAction = @"drovek-takes-action";

std::function<void()>& action_handler() {
  static std::function<void()> handler;  // main thread only
  return handler;
}

NSString* ns_string(const std::string& text) {
  NSString* string = [NSString stringWithUTF8String:text.c_str()];
  return string != nil ? string : @"";
}

NSDictionary* user_info_for(const Notification& notification) {
  return notification.action_label.empty() ? @{} : @{kTakesAction : @YES};
}

API_AVAILABLE(macos(10.14))
void post_user_notification(NSString* summary, NSString* body, NSDictionary* user_info) {
  UNUserNotificationCenter* center = [UNUserNotificationCenter currentNotificationCenter];
  // The system asks the user once; later requests answer at once. The
  // handlers run on a queue of the framework's: nothing waits here.
  [center requestAuthorizationWithOptions:UNAuthorizationOptionAlert
                        completionHandler:^(BOOL granted, NSError* _Nullable error) {
                          if (!granted) {
                            if (error != nil) {
                              log_app(std::string("无法显示通知: ") +
                                      error.localizedDescription.UTF8String);
                            }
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
                                       log_app(std::string("无法显示通知: ") +
                                               failed.localizedDescription.UTF8String);
                                     }
                                   }];
                        }];
}

}  // namespace

// Called by the notification centre's delegate when the user clicks one of
// our notifications (its default action), on any thread.
void notification_clicked(NSDictionary* user_info) {
  if (![user_info[kTakesAction] isEqual:@YES]) return;
  dispatch_async(dispatch_get_main_queue(), ^{
    if (action_handler()) action_handler()();
  });
}

void on_notification_action(std::function<void()> handler) {
  action_handler() = std::move(handler);
}

void show_notification(std::string_view, const Notification& notification) {
  @autoreleasepool {
    // Both centres need an application bundle (the framework throws without
    // one): a program started from the build tree has only the log line.
    if (NSBundle.mainBundle.bundleIdentifier == nil) return;
    NSString* summary = ns_string(notification.summary);
    NSString* body = ns_string(notification.body);
    NSDictionary* user_info = user_info_for(notification);
    if (@available(macOS 10.14, *)) {
      post_user_notification(summary, body, user_info);
      return;
    }
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
    NSUserNotification* note = [[NSUserNotification alloc] init];
    note.title = summary;
    note.informativeText = body;
    note.userInfo = user_info;
    [[NSUserNotificationCenter defaultUserNotificationCenter] deliverNotification:note];
#pragma clang diagnostic pop
  }
}

}  // namespace drovek::toolkit
