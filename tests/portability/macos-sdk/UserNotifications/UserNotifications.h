// Stand-in: the part of the user notifications framework that the
// application uses, declared from Apple's documentation with the
// availability it gives (macOS 10.14 on).
#pragma once

#include <Foundation/Foundation.h>

#pragma clang assume_nonnull begin

// Types the path of a notification from the application to the user and back. Mutable content is
// filled in, wrapped in a request and added to the centre, once authorization has been asked for.
// When the user acts on it, the delegate receives a response, and the same userInfo is reached
// through notification, request and content. Answers come through blocks, which may run on another
// thread than the caller's.
typedef NSUInteger UNAuthorizationOptions;
enum : UNAuthorizationOptions {
  UNAuthorizationOptionAlert = 1 << 2,
} API_AVAILABLE(macos(10.14));

typedef NSUInteger UNNotificationPresentationOptions;
enum : UNNotificationPresentationOptions {
  // Deprecated from 11.0, where List and Banner together take its place: 8 | 16 = 24 instead of 4.
  // The newer two need an availability check when the deployment target is older.
  UNNotificationPresentationOptionAlert API_DEPRECATED(
      "Use UNNotificationPresentationOptionList | UNNotificationPresentationOptionBanner",
      macos(10.14, 11.0)) = 1 << 2,
  UNNotificationPresentationOptionList API_AVAILABLE(macos(11.0)) = 1 << 3,
  UNNotificationPresentationOptionBanner API_AVAILABLE(macos(11.0)) = 1 << 4,
};

API_AVAILABLE(macos(10.14))
@interface UNNotificationContent : NSObject
@property(readonly, copy) NSString* title;
@property(readonly, copy) NSString* body;
@property(readonly, copy) NSDictionary* userInfo;
@end

API_AVAILABLE(macos(10.14))
@interface UNMutableNotificationContent : UNNotificationContent
@property(copy) NSString* title;
// Declared again without readonly, which adds the setter that the base class lacks.
@property(copy) NSString* body;
@property(copy) NSDictionary* userInfo;
@end

API_AVAILABLE(macos(10.14))
@interface UNNotificationTrigger : NSObject
@end

API_AVAILABLE(macos(10.14))
@interface UNNotificationRequest : NSObject
+ (instancetype)requestWithIdentifier:(NSString*)identifier
                              content:(UNNotificationContent*)content
                              trigger:(nullable UNNotificationTrigger*)trigger;
@property(readonly, copy) UNNotificationContent* content;
@end

API_AVAILABLE(macos(10.14))
@interface UNNotification : NSObject
@property(readonly, copy) UNNotificationRequest* request;
@end

extern "C" NSString* const UNNotificationDefaultActionIdentifier API_AVAILABLE(macos(10.14));

API_AVAILABLE(macos(10.14))
@interface UNNotificationResponse : NSObject
@property(readonly, copy) NSString* actionIdentifier;
@property(readonly, copy) UNNotification* notification;
@end

@class UNUserNotificationCenter;

// Both methods are optional. One that is implemented has to call its completion handler on every
// path, including early returns, because the system waits for it.
API_AVAILABLE(macos(10.14))
@protocol UNUserNotificationCenterDelegate <NSObject>
@optional
- (void)userNotificationCenter:(UNUserNotificationCenter*)center
       willPresentNotification:(UNNotification*)notification
         withCompletionHandler:
             (void (^)(UNNotificationPresentationOptions options))completionHandler;
- (void)userNotificationCenter:(UNUserNotificationCenter*)center
    didReceiveNotificationResponse:(UNNotificationResponse*)response
             withCompletionHandler:(void (^)(void))completionHandler;
@end

API_AVAILABLE(macos(10.14))
@interface UNUserNotificationCenter : NSObject
+ (UNUserNotificationCenter*)currentNotificationCenter;
// Weak, so something else must own the delegate; once it is gone the centre simply finds nil.
@property(nullable, weak) id<UNUserNotificationCenterDelegate> delegate;
- (void)requestAuthorizationWithOptions:(UNAuthorizationOptions)options
                      completionHandler:
                          (void (^)(BOOL granted, NSError* _Nullable error))completionHandler;
- (void)addNotificationRequest:(UNNotificationRequest*)request
         withCompletionHandler:(nullable void (^)(NSError* _Nullable error))completionHandler;
@end

#pragma clang assume_nonnull end
