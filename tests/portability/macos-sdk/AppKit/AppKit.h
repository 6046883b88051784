// Stand-in: the part of AppKit that the application uses, declared from
// Apple's documentation with the availability it gives.
#pragma once

#include <Foundation/Foundation.h>

#pragma clang assume_nonnull begin

// NSEvent and NSView name NSWindow, and NSApplication names NSMenu, ahead of their interfaces.
@class NSMenu, NSWindow;

// --- events ---

enum NSEventType : NSUInteger {
  // These numbers double as bit positions in the event masks below, so changing one moves its mask
  // bit too.
  NSEventTypeLeftMouseDown = 1,
  NSEventTypeLeftMouseUp = 2,
  NSEventTypeRightMouseDown = 3,
  NSEventTypeRightMouseUp = 4,
  NSEventTypeKeyDown = 10,
  NSEventTypeOtherMouseDown = 25,
};

typedef unsigned long long NSEventMask;
// The bit for type t is 1 << t: right mouse up, type 4, gives 16, and key down, type 10, gives
// 1024. Masks combine with |.
enum : NSEventMask {
  NSEventMaskLeftMouseDown = 1ULL << NSEventTypeLeftMouseDown,
  NSEventMaskLeftMouseUp = 1ULL << NSEventTypeLeftMouseUp,
  NSEventMaskRightMouseDown = 1ULL << NSEventTypeRightMouseDown,
  NSEventMaskRightMouseUp = 1ULL << NSEventTypeRightMouseUp,
  NSEventMaskKeyDown = 1ULL << NSEventTypeKeyDown,
  NSEventMaskOtherMouseDown = 1ULL << NSEventTypeOtherMouseDown,
};

typedef NSUInteger NSEventModifierFlags;
enum : NSEventModifierFlags {
  // Bit 18, or 262144. Several modifiers can be held at once, so test it with & rather than ==.
  NSEventModifierFlagControl = 1 << 18,
};

// A local monitor's block sees an event before it is dispatched: returning the event lets it go
// on, returning nil swallows it. The object that comes back from adding the monitor is what
// removeMonitor takes.
@interface NSEvent : NSObject
@property(readonly) NSEventType type;
@property(readonly) NSEventModifierFlags modifierFlags;
@property(nullable, readonly, weak) NSWindow* window;
+ (nullable id)addLocalMonitorForEventsMatchingMask:(NSEventMask)mask
                                            handler:(NSEvent* _Nullable (^)(NSEvent* event))block
    API_AVAILABLE(macos(10.6));
+ (void)removeMonitor:(id)eventMonitor API_AVAILABLE(macos(10.6));
@end

// --- responders, views, windows, controls ---

@interface NSResponder : NSObject
@end

@interface NSView : NSResponder
@property(nullable, readonly, assign) NSWindow* window;
@property(nullable, copy) NSString* toolTip;
@end

@interface NSWindow : NSResponder
@property(nullable, readonly, strong) NSWindow* attachedSheet;
@end

@interface NSControl : NSView
@property(nullable, weak) id target;
// The selector sent to `target`. Since `target` is weak, something else has to own that object, or
// the control loses its receiver.
@property(nullable) SEL action;
- (NSInteger)sendActionOn:(NSEventMask)mask;
@end

@class NSImage;

@interface NSButton : NSControl
@property(nullable, strong) NSImage* image;
- (void)performClick:(nullable id)sender;
@end

@interface NSStatusBarButton : NSButton
@end

// --- the application ---

@interface NSApplication : NSResponder
@property(nullable, readonly, strong) NSEvent* currentEvent;
// Null while no modal session is running.
@property(nullable, readonly, strong) NSWindow* modalWindow;
@property(nullable, strong) NSMenu* mainMenu;
- (void)activateIgnoringOtherApps:(BOOL)flag;
- (void)abortModal;
- (BOOL)sendAction:(SEL)action to:(nullable id)target from:(nullable id)sender;
@end

extern "C" __kindof NSApplication* _Null_unspecified NSApp;

// --- menus and the status bar ---

@interface NSMenu : NSObject
- (void)cancelTracking API_AVAILABLE(macos(10.5));
@end

extern "C" const CGFloat NSSquareStatusItemLength;

// While `menu` is set, a click opens it instead of sending the button's action. The caller has to
// keep a strong reference to the item, as its icon leaves the status bar once the item is
// deallocated.
@interface NSStatusItem : NSObject
@property(nullable, readonly, strong) NSStatusBarButton* button API_AVAILABLE(macos(10.10));
@property(nullable, strong) NSMenu* menu;
@end

@interface NSStatusBar : NSObject
@property(class, readonly, strong) NSStatusBar* systemStatusBar;
- (NSStatusItem*)statusItemWithLength:(CGFloat)length;
- (void)removeStatusItem:(NSStatusItem*)item;
@end

// --- images ---

typedef NSString* NSColorSpaceName;
extern "C" NSColorSpaceName const NSDeviceRGBColorSpace;

typedef NSUInteger NSBitmapFormat;
// Colour samples are stored unscaled by alpha. White at alpha 128 stays 255, 255, 255, 128 with
// this flag; premultiplied data would hold 128, 128, 128, 128, so the flag has to match the
// pixels.
enum : NSBitmapFormat {
  NSBitmapFormatAlphaNonpremultiplied = 1 << 1,
};

// `size` is in points, apart from the pixel count: 36 pixels across with a width of 18 draw at
// double density.
@interface NSImageRep : NSObject
@property NSSize size;
@end

@interface NSBitmapImageRep : NSImageRep
- (nullable instancetype)initWithBitmapDataPlanes:(unsigned char* _Nullable* _Nullable)planes
                                       pixelsWide:(NSInteger)width
                                       pixelsHigh:(NSInteger)height
                                    bitsPerSample:(NSInteger)bps
                                  samplesPerPixel:(NSInteger)spp
                                         hasAlpha:(BOOL)alpha
                                         isPlanar:(BOOL)isPlanar
                                   colorSpaceName:(NSColorSpaceName)colorSpaceName
                                     bitmapFormat:(NSBitmapFormat)bitmapFormat
                                      bytesPerRow:(NSInteger)rBytes
                                     bitsPerPixel:(NSInteger)pBits API_AVAILABLE(macos(10.4));
// With null planes passed to the initializer, the representation allocates this buffer itself and
// frees it on deallocation, so the pointer must not outlive the object. Rows are bytesPerRow
// apart.
@property(nullable, readonly) unsigned char* bitmapData;
@end

@interface NSImage : NSObject
- (instancetype)initWithSize:(NSSize)size;
- (void)addRepresentation:(NSImageRep*)imageRep;
// A property named "template" in Objective-C, which Objective-C++ reaches
// through its methods alone.
- (void)setTemplate:(BOOL)isTemplate API_AVAILABLE(macos(10.5));
- (BOOL)isTemplate API_AVAILABLE(macos(10.5));
@end

#pragma clang assume_nonnull end
