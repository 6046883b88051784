// Stand-in: the part of Foundation that the application uses, declared from
// Apple's documentation with the availability it gives. Not the SDK: what is
// missing here the code does not call.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <objc/NSObject.h>
#include <objc/objc.h>
#include <os/availability.h>

typedef long NSInteger;
typedef unsigned long NSUInteger;
typedef double CGFloat;  // 64-bit
typedef double NSTimeInterval;

struct CGSize {
  CGFloat width;
  CGFloat height;
};
typedef struct CGSize CGSize;
typedef CGSize NSSize;

// Inline, so that several source files can include the definition without a clash at link time.
// The braces fill the members in declaration order: NSMakeSize(640, 480) has width 640 and height
// 480, and swapping the members of CGSize would silently swap them.
inline NSSize NSMakeSize(CGFloat w, CGFloat h) {
  return NSSize{w, h};
}

#pragma clang assume_nonnull begin

// Declared ahead because the functions and classes below name each other before their interfaces
// appear. The generic ones must keep the same number of type parameters here and at their
// @interface.
@class NSArray<ObjectType>, NSData, NSDictionary<KeyType, ObjectType>, NSError, NSString, NSURL;

extern "C" {
// Null when no class of that name is loaded, so the result can serve as a run-time test for a
// class before it is used.
Class _Nullable NSClassFromString(NSString* aClassName);
NSString* NSHomeDirectory(void);
}

// --- collections ---

typedef struct {
  unsigned long state;
  // Borrowed references: the loop does not retain the elements through this pointer, so the
  // collection has to keep them alive while it is walked.
  id __unsafe_unretained _Nullable* _Nullable itemsPtr;
  // A for-in loop compares the value behind this pointer with the one it saw first. Adding to or
  // removing from a collection inside its own loop therefore raises an error.
  unsigned long* _Nullable mutationsPtr;
  unsigned long extra[5];
} NSFastEnumerationState;

// What for-in compiles into: the method is called again and again, each call supplying a batch
// through itemsPtr, until it returns 0. A collection of 20 handed out through a buffer of 16 would
// return 16, then 4, then 0.
@protocol NSFastEnumeration
- (NSUInteger)countByEnumeratingWithState:(NSFastEnumerationState*)state
                                  objects:(id __unsafe_unretained _Nullable[_Nonnull])buffer
                                    count:(NSUInteger)len;
@end

@interface NSArray<__covariant ObjectType> : NSObject <NSFastEnumeration>
@property(readonly) NSUInteger count;
// Nil for an empty array, so no check of count is needed first, but the result must be tested.
@property(nullable, nonatomic, readonly) ObjectType firstObject API_AVAILABLE(macos(10.6));
@end

@interface NSDictionary<__covariant KeyType, __covariant ObjectType> : NSObject <NSFastEnumeration>
+ (instancetype)dictionaryWithObjects:(const id _Nonnull[_Nullable])objects
                              forKeys:(const id _Nonnull[_Nullable])keys
                                count:(NSUInteger)cnt;
- (nullable ObjectType)objectForKey:(KeyType)aKey;
@end

@interface NSSet<__covariant ObjectType> : NSObject <NSFastEnumeration>
@property(readonly, copy) NSArray<ObjectType>* allObjects;
@end

@interface NSMutableSet<ObjectType> : NSSet <ObjectType>
+ (instancetype)set;
- (void)addObject:(ObjectType)object;
- (void)removeObject:(ObjectType)object;
@end

@interface NSHashTable<ObjectType> : NSObject <NSFastEnumeration>
+ (NSHashTable<ObjectType>*)weakObjectsHashTable API_AVAILABLE(macos(10.8));
- (void)addObject:(nullable ObjectType)object;
@end

// --- strings, data, errors ---

enum NSComparisonResult : NSInteger {
  // The later values count on from -1, which makes NSOrderedSame 0. A message to nil also returns
  // 0, so comparing a nil string looks like a match.
  NSOrderedAscending = -1L,
  NSOrderedSame,
  NSOrderedDescending,
};

@interface NSString : NSObject
+ (nullable instancetype)stringWithUTF8String:(const char*)nullTerminatedCString;
// Points into memory tied to the string. The attribute makes ARC keep the receiver alive while the
// pointer is in use in that scope; to hold the text longer, copy it.
@property(nullable, readonly) const char* UTF8String __attribute__((objc_returns_inner_pointer));
@property(readonly) const char* fileSystemRepresentation __attribute__((objc_returns_inner_pointer))
;
@property(readonly, copy) NSString* lowercaseString;
- (BOOL)hasPrefix:(NSString*)str;
- (BOOL)isEqualToString:(NSString*)aString;
- (NSComparisonResult)caseInsensitiveCompare:(NSString*)string;
@end

@interface NSData : NSObject
@end

typedef NSString* NSErrorDomain;

@interface NSError : NSObject
@property(readonly, copy) NSErrorDomain domain;
// Meaningful only together with domain, since two domains can use the same number for different
// errors.
@property(readonly) NSInteger code;
@property(readonly, copy) NSString* localizedDescription;
// The values are typed id, so the class of an entry should be checked before it is used as a
// string or an address.
@property(readonly, copy) NSDictionary<NSString*, id>* userInfo;
@end

@interface NSUUID : NSObject
+ (instancetype)UUID;
@property(readonly, copy) NSString* UUIDString;
@end

// --- dates ---

@interface NSDate : NSObject
@property(class, readonly) NSTimeInterval timeIntervalSinceReferenceDate;
@end

// --- the bundle and the file system ---

@interface NSBundle : NSObject
@property(class, readonly, strong) NSBundle* mainBundle;
// Nil when the program runs as a bare executable without an Info.plist that names it.
@property(nullable, readonly, copy) NSString* bundleIdentifier;
@end

typedef NSUInteger NSSearchPathDirectory;
enum : NSSearchPathDirectory {
  NSLibraryDirectory = 5,
  NSApplicationSupportDirectory = 14,
  NSDownloadsDirectory API_AVAILABLE(macos(10.5)) = 15,
};

typedef NSUInteger NSSearchPathDomainMask;
// Fixing the underlying type to the typedef lets these constants pass as arguments without a cast,
// while they remain plain integers.
enum : NSSearchPathDomainMask {
  NSUserDomainMask = 1,
};

extern "C" NSArray<NSString*>* NSSearchPathForDirectoriesInDomains(
    NSSearchPathDirectory directory, NSSearchPathDomainMask domainMask, BOOL expandTilde);

@interface NSFileManager : NSObject
@property(class, readonly, strong) NSFileManager* defaultManager;
- (NSArray<NSURL*>*)URLsForDirectory:(NSSearchPathDirectory)directory
                           inDomains:(NSSearchPathDomainMask)domainMask API_AVAILABLE(macos(10.6));
@end

// --- addresses, requests and answers ---

@interface NSURL : NSObject
+ (nullable instancetype)URLWithString:(NSString*)URLString;
+ (NSURL*)fileURLWithFileSystemRepresentation:(const char*)path
                                  isDirectory:(BOOL)isDir
                                relativeToURL:(nullable NSURL*)baseURL API_AVAILABLE(macos(10.9));
@property(nullable, readonly, copy) NSString* absoluteString;
@property(readonly) const char* fileSystemRepresentation __attribute__((objc_returns_inner_pointer))
API_AVAILABLE(macos(10.9));
@end

@interface NSURLRequest : NSObject
+ (instancetype)requestWithURL:(NSURL*)URL;
@property(nullable, readonly, copy) NSURL* URL;
@end

@interface NSURLResponse : NSObject
@property(nullable, readonly, copy) NSURL* URL;
@end

@interface NSHTTPURLResponse : NSURLResponse
@property(readonly, copy) NSDictionary* allHeaderFields;
- (nullable NSString*)valueForHTTPHeaderField:(NSString*)field API_AVAILABLE(macos(10.15));
@end

extern "C" NSErrorDomain const NSURLErrorDomain;
// Looks up the address that failed in the userInfo of a loading error.
extern "C" NSString* const NSURLErrorFailingURLErrorKey API_AVAILABLE(macos(10.6));
enum : NSInteger {
  // Reported when a load is stopped on purpose, for example because another replaced it, so a
  // failure handler usually has to tell it from a real error.
  NSURLErrorCancelled = -999,
};

// --- the notification centre before the user notifications framework ---

typedef NSInteger NSUserNotificationActivationType;
enum : NSUserNotificationActivationType {
  NSUserNotificationActivationTypeNone = 0,
  NSUserNotificationActivationTypeContentsClicked = 1,
};

API_DEPRECATED(
    "All NSUserNotifications API should be replaced with UserNotifications.frameworks API",
    macos(10.8, 11.0))
@interface NSUserNotification : NSObject
@property(nullable, copy) NSString* title;
@property(nullable, copy) NSString* informativeText;
@property(nullable, copy) NSDictionary<NSString*, id>* userInfo;
@property(readonly) NSUserNotificationActivationType activationType;
@end

@class NSUserNotificationCenter;

API_DEPRECATED(
    "All NSUserNotifications API should be replaced with UserNotifications.frameworks API",
    macos(10.8, 11.0))
@protocol NSUserNotificationCenterDelegate <NSObject>
@optional
- (void)userNotificationCenter:(NSUserNotificationCenter*)center
       didActivateNotification:(NSUserNotification*)notification;
- (BOOL)userNotificationCenter:(NSUserNotificationCenter*)center
     shouldPresentNotification:(NSUserNotification*)notification;
@end

API_DEPRECATED(
    "All NSUserNotifications API should be replaced with UserNotifications.frameworks API",
    macos(10.8, 11.0))
@interface NSUserNotificationCenter : NSObject
@property(class, readonly, strong) NSUserNotificationCenter* defaultUserNotificationCenter;
// Assign, not weak: the pointer is not cleared when the delegate is deallocated. The owner must
// set it to nil before the delegate goes, or the centre will message freed memory.
@property(nullable, assign) id<NSUserNotificationCenterDelegate> delegate;
- (void)deliverNotification:(NSUserNotification*)notification;
@end

#pragma clang assume_nonnull end
