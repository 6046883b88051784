// Stand-in: the root class and its protocol.
#pragma once

#include <objc/objc.h>
#include <os/availability.h>

#pragma clang assume_nonnull begin

// Separates the protocol from the root class, so that delegate protocols can inherit
// respondsToSelector: and a caller can probe for optional methods.
@protocol NSObject
- (Class)class;
- (BOOL)isKindOfClass:(Class)aClass;
- (BOOL)respondsToSelector:(SEL)aSelector;
@end

__attribute__((objc_root_class))
@interface NSObject<NSObject>
+ (instancetype)alloc;
+ (Class)class;
- (instancetype)init;
- (void)dealloc;
- (nullable id)forwardingTargetForSelector:(SEL)aSelector;
@end

#pragma clang assume_nonnull end
