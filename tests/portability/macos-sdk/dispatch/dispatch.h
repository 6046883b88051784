// Stand-in: the dispatch queues the code uses, as Objective-C objects (as
// under ARC).
#pragma once

#include <stdint.h>

#include <objc/NSObject.h>
#include <os/availability.h>

#pragma clang assume_nonnull begin

// Models queues as Objective-C objects, so ARC can retain them, with the main queue's protocol
// derived from the general one so that it is accepted wherever a queue is expected.
@protocol OS_dispatch_object <NSObject>
@end
@protocol OS_dispatch_queue <OS_dispatch_object>
@end
@protocol OS_dispatch_queue_main <OS_dispatch_queue>
@end
typedef NSObject<OS_dispatch_queue>* dispatch_queue_t;
typedef NSObject<OS_dispatch_queue_main>* dispatch_queue_main_t;

typedef void (^dispatch_block_t)(void);
typedef uint64_t dispatch_time_t;
#define DISPATCH_TIME_NOW (0ull)

extern "C" {
dispatch_queue_main_t dispatch_get_main_queue(void) API_AVAILABLE(macos(10.6));
// The delta is in nanoseconds: two seconds from now is dispatch_time(DISPATCH_TIME_NOW,
// 2000000000).
dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta) API_AVAILABLE(macos(10.6));
void dispatch_async(dispatch_queue_t queue, dispatch_block_t block) API_AVAILABLE(macos(10.6));
void dispatch_after(dispatch_time_t when, dispatch_queue_t queue, dispatch_block_t block)
    API_AVAILABLE(macos(10.6));
}

#pragma clang assume_nonnull end
