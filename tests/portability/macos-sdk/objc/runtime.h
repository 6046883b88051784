// Stand-in: associated objects of the Objective-C runtime.
#pragma once

#include <objc/objc.h>
#include <os/availability.h>

// Attaches a value to an existing object without subclassing; the key is compared by address, so
// setter and getter must pass the same pointer.
typedef uintptr_t objc_AssociationPolicy;
enum : objc_AssociationPolicy {
  OBJC_ASSOCIATION_RETAIN_NONATOMIC = 1,
};

extern "C" {
void objc_setAssociatedObject(id _Nonnull object, const void* _Nonnull key, id _Nullable value,
                              objc_AssociationPolicy policy) API_AVAILABLE(macos(10.6));
id _Nullable objc_getAssociatedObject(id _Nonnull object, const void* _Nonnull key)
    API_AVAILABLE(macos(10.6));
}
